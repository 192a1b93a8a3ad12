// XMLParser.h: a small read-only XML reader: parse a text held in memory, run
// XPath relative to a node, count and index the nodes found, read a node's text.
//
// Input may come from the network, so parsing never touches it: no network
// access, no external DTD or entity is loaded, entities are not substituted in
// the tree, and no error is printed. A text that does not parse gives an
// invalid parser; nothing here throws.
//
// Nodes and results share ownership of the parsed document, so they stay usable
// after their parser is gone or has freed its document. A parser, its nodes and
// its results are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;
typedef struct _xmlXPathContext xmlXPathContext;
typedef struct _xmlXPathObject xmlXPathObject;

namespace Kel {

class XPathResult;
// A parsed document with what its nodes need; shared by the parser, its nodes
// and its results.
struct XMLDocumentState;

// A node of a parsed document; null when it refers to no node. A value, copied
// freely.
class XMLNode {
 public:
  XMLNode() = default;

  bool IsNull() const { return node_ == nullptr; }
  // The node's libxml2 type (1 element, 2 attribute, 8 comment, ...); 0 when null.
  int GetType() const;

  // Evaluates `xpath` relative to this node; an empty result for a null node
  // or an expression that fails.
  XPathResult Select(const std::string& xpath) const;
  // The node's direct text, CDATA and entity children joined, entities
  // substituted; an attribute's value. "" for a null node or no text.
  // Entity expansion draws on a budget of the document (ten times its length,
  // at least 1 MiB); a text that would exceed what is left comes back "".
  std::string GetText() const;

 private:
  friend class XMLParser;
  friend class XPathResult;
  XMLNode(std::shared_ptr<XMLDocumentState> document, xmlNode* node);

  std::shared_ptr<XMLDocumentState> document_;
  xmlNode* node_ = nullptr;
};

// The nodes an expression selected. Copies share the evaluation.
class XPathResult {
 public:
  XPathResult() = default;

  // Nodes in the result's node set; 0 without a result or when the expression
  // gave something other than a node set (a number, a text).
  int GetCount() const;
  // The node at `index` when it is in range and an element or an attribute;
  // else a null node.
  XMLNode GetNode(uint32_t index) const;

 private:
  friend class XMLNode;

  // Member order matters: the result goes first, then its context, and the
  // document they point into last.
  std::shared_ptr<XMLDocumentState> document_;
  std::shared_ptr<xmlXPathContext> context_;
  std::shared_ptr<xmlXPathObject> object_;
};

class XMLParser : private boost::noncopyable {
 public:
  // Supplies a file named in a document; `arg` is the caller's.
  class IFileProvider {
   public:
    virtual bool LoadFile(const std::string& path, void* arg) = 0;

   protected:
    ~IFileProvider() = default;
  };

  // Parses `xml` up to its first NUL. A text that does not parse leaves no
  // document.
  explicit XMLParser(const std::string& xml);

  // Drops this parser's share of the document.
  virtual void FreeDocument();
  virtual ~XMLParser();

  // A document is held.
  bool IsValid() const { return document_ != nullptr; }
  // The document's first child, which may be a comment or a processing
  // instruction rather than the root element; null without a document.
  XMLNode GetRoot() const;

  // Sets libxml2 up for use from several threads. Call once at start-up,
  // before threads exist; safe to call again (the constructor calls it too).
  static void InitLibrary();

 private:
  std::shared_ptr<XMLDocumentState> document_;  // null when nothing was parsed
};

}  // namespace Kel

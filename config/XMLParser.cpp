// XMLParser.cpp: the XML reader over libxml2.
#include "config/XMLParser.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace Kel {

struct XMLDocumentState {
  explicit XMLDocumentState(size_t textLength)
      : entityBudget(std::max(kMinEntityBudget, 10 * textLength)) {}
  ~XMLDocumentState() { xmlFreeDoc(document); }
  XMLDocumentState(const XMLDocumentState&) = delete;
  XMLDocumentState& operator=(const XMLDocumentState&) = delete;

  static constexpr size_t kMinEntityBudget = size_t{1} << 20;

  xmlDoc* document = nullptr;
  // (prefix, URI) pairs registered with every XPath evaluation; nothing adds
  // to it yet.
  std::vector<std::pair<std::string, std::string>> namespaces;
  // Bytes that entity expansion in GetText may still produce. A few hundred
  // bytes of declarations can otherwise expand into gigabytes.
  size_t entityBudget;
};

namespace {

// Downloaded text: no network, nothing printed. Entity substitution, DTD
// loading and the huge-input switch stay off, which keeps external entities
// unread and libxml2's expansion limits in force.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Deeper nesting is refused by the parser already; this only bounds the stack.
constexpr int kMaxEntityDepth = 64;

void IgnoreStructuredError(void*, xmlErrorPtr) {}
void IgnoreGenericError(void*, const char*, ...) {}

// Some libxml2 messages (unknown XPath functions, for one) bypass the
// per-call handlers and go to the generic error function, which is
// thread-local: silence it on this thread while libxml2 runs.
class SilenceGenericErrors {
 public:
  SilenceGenericErrors() : function_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  }
  ~SilenceGenericErrors() { xmlSetGenericErrorFunc(context_, function_); }
  SilenceGenericErrors(const SilenceGenericErrors&) = delete;
  SilenceGenericErrors& operator=(const SilenceGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc function_;
  void* context_;
};

const xmlChar* AsXmlChars(const std::string& text) {
  return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Joins the text and CDATA nodes of a sibling list, following entity
// references into their content, as xmlNodeListGetString(doc, list, 1) does,
// but in linear time and within the document's entity budget. False when the
// budget ran out.
bool AppendListText(XMLDocumentState& state, const xmlNode* node, int depth, bool inEntity,
                    std::string& out) {
  for (; node != nullptr; node = node->next) {
    const xmlChar* content = nullptr;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      content = node->content;
    } else if (node->type == XML_ENTITY_REF_NODE) {
      if (xmlEntity* entity = xmlGetDocEntity(state.document, node->name)) {
        if (depth >= kMaxEntityDepth) return false;
        if (!AppendListText(state, entity->children, depth + 1, true, out)) return false;
        continue;
      }
      content = node->content;
    }
    if (content == nullptr) continue;
    const size_t length = strlen(reinterpret_cast<const char*>(content));
    if (inEntity) {
      if (length > state.entityBudget) {
        state.entityBudget = 0;
        return false;
      }
      state.entityBudget -= length;
    }
    out.append(reinterpret_cast<const char*>(content), length);
  }
  return true;
}

}  // namespace

// --- XMLNode ----------------------------------------------------------------

XMLNode::XMLNode(std::shared_ptr<XMLDocumentState> document, xmlNode* node)
    : document_(std::move(document)), node_(node) {}

int XMLNode::GetType() const { return node_ == nullptr ? 0 : static_cast<int>(node_->type); }

XPathResult XMLNode::Select(const std::string& xpath) const {
  XPathResult result;
  if (node_ == nullptr) return result;

  xmlXPathContext* context = xmlXPathNewContext(document_->document);
  if (context == nullptr) return result;
  result.context_.reset(context, xmlXPathFreeContext);
  // Expression errors give an empty result and are never printed.
  context->error = IgnoreStructuredError;
  context->node = node_;
  for (const auto& [prefix, uri] : document_->namespaces)
    xmlXPathRegisterNs(context, AsXmlChars(prefix), AsXmlChars(uri));
  result.document_ = document_;
  SilenceGenericErrors silence;
  if (xmlXPathObject* object = xmlXPathEvalExpression(AsXmlChars(xpath), context))
    result.object_.reset(object, xmlXPathFreeObject);
  return result;
}

std::string XMLNode::GetText() const {
  std::string text;
  if (node_ == nullptr) return text;
  if (!AppendListText(*document_, node_->children, 0, false, text)) return {};
  return text;
}

// --- XPathResult --------------------------------------------------------------

int XPathResult::GetCount() const {
  if (!object_ || object_->type != XPATH_NODESET || object_->nodesetval == nullptr) return 0;
  return object_->nodesetval->nodeNr;
}

XMLNode XPathResult::GetNode(uint32_t index) const {
  const int count = GetCount();
  if (count <= 0 || index >= static_cast<uint32_t>(count)) return {};
  xmlNode* node = object_->nodesetval->nodeTab[index];
  if (node == nullptr || (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE))
    return {};
  return XMLNode(document_, node);
}

// --- XMLParser ----------------------------------------------------------------

void XMLParser::InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

XMLParser::XMLParser(const std::string& xml) {
  InitLibrary();
  FreeDocument();
  // The text ends at its first NUL, as a C string would.
  const size_t length = strnlen(xml.c_str(), xml.size());
  if (length > static_cast<size_t>(INT_MAX)) return;
  auto state = std::make_shared<XMLDocumentState>(length);
  SilenceGenericErrors silence;
  state->document =
      xmlReadMemory(xml.c_str(), static_cast<int>(length), nullptr, nullptr, kParseOptions);
  if (state->document != nullptr) document_ = std::move(state);
}

XMLParser::~XMLParser() = default;

void XMLParser::FreeDocument() { document_.reset(); }

XMLNode XMLParser::GetRoot() const {
  if (!document_ || document_->document->children == nullptr) return {};
  return XMLNode(document_, document_->document->children);
}

}  // namespace Kel

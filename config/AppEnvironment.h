// AppEnvironment.h: facts about the running program (its names, the launcher
// version, the process-wide option store and the user-data folder).
//
// InitAppEnvironment runs once on the main thread during start-up, after the
// installation root has become the current directory; "version.txt" and every
// relative folder text resolve against it. Afterwards the values are read from
// any thread. The version text and the user-data folder can still change (the
// about box reloads the version, a content move records new folders), so they
// sit behind a lock and the getters hand out copies.
#pragma once

#include <memory>
#include <string>

class OptionStore;
class Version;

// Built-in launcher version, with "," where the version text has ".".
inline constexpr const char* kBuiltInVersion = "17,4,2,170258";
// The local output folder, relative to the installation root.
inline constexpr const char* kOutFolder = "out/";

// Makes a new empty option store the process-wide one, records the program
// file and its names, and reads "version.txt". Always true.
bool InitAppEnvironment();

// The program file as found at start-up. Recorded once: after the file was
// replaced on disk the system would name the deleted old file instead.
std::string GetProgramFilePath();
// The program file's name without its extension ("launcher_test").
std::string GetProgramName();
// The program name up to its first "_" ("launcher").
std::string GetProgramBaseName();
// The program name from its first "_" on, the "_" included; "" when it has none.
std::string GetProgramNameSuffix();

// `prefix` = the text before the first "_", `rest` = the text from that "_"
// on; without "_", `prefix` is the whole text and `rest` is empty.
void SplitAtFirstUnderscore(const std::string& text, std::string& prefix, std::string& rest);

// "out/".
std::string GetOutFolder();
// The folder of the user's data (crash files, "previousVersion.txt"); ""
// until the application folders are recorded.
std::string GetUserDataFolder();
void SetUserDataFolder(const std::string& folder);
// The same folder as a text that is never freed or changed once handed out,
// for a crash path that may take no lock and allocate nothing. Never null.
const char* GetUserDataFolderForCrash();

// The process-wide option store. Replacing it deletes the previous one, so a
// pointer kept from GetOptionStore() must not outlive the next replacement.
OptionStore* GetOptionStore();
void ReplaceOptionStore(std::unique_ptr<OptionStore> store);

// The version read from "version.txt" at start-up, else the built-in one.
std::string GetLoaderVersion();
// Reads "version.txt" again, then answers as GetLoaderVersion.
std::string ReloadLoaderVersion();
// kBuiltInVersion with "." in place of ",": "17.4.2.170258".
std::string GetBuiltInVersion();

// Parses the first line of a text file as a four-part version. A line written
// with a Windows line end still counts: one trailing "\r" is dropped. True
// only when the line parses to something other than 0.0.0.0; on false `out`
// is 0.0.0.0. A missing or unreadable file is false; an unreadable one (not
// a regular file, or more than 4096 bytes) is also told on the error output.
bool ReadFirstLineVersion(const std::string& path, Version& out);

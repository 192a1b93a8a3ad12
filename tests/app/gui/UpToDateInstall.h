// UpToDateInstall.h: an installation of version 2.0.0.0 whose local update
// server lists exactly what is installed, so that a started launcher finds
// nothing to do and ends ready to launch.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace Kel::Test {

// Writes `install`/version.txt and, into `site`/upd, the client list naming it.
inline void WriteUpToDateInstall(const std::filesystem::path& install, const std::filesystem::path& site) {
  WriteFileBytes(install / "version.txt", "2.0.0.0\r\n");
  RunPython(R"(
import hashlib, sys
data = open(sys.argv[1], 'rb').read()
sha = hashlib.sha1(data).hexdigest()
open(sys.argv[2], 'w').write('<files version="2.0.0.0" client_crc="0" client_crc64="0">'
    '<file path="version.txt" sha1="%s" sha1_zip="%s" size="%d" size_zip="1"/></files>' % (sha, sha, len(data)))
)",
            {(install / "version.txt").string(), (site / "upd" / "client_files.xml").string()});
}

// Points the launcher at the server on `host` and stores English as the
// player's language in the registry folder `registry`.
inline void WriteLauncherSettings(const std::filesystem::path& install, const std::filesystem::path& registry,
                                  const std::string& host) {
  WriteFileBytes(install / "launcher.cfg", "web.site.host=" + host + "\nweb.update.url=http://" + host +
                                               "/upd\nweb.probe.url=http://" + host + "/\n");
  std::filesystem::create_directories(registry);
  WriteFileBytes(registry / "user.ini",
                 "; kel-registry 1\n[SOFTWARE\\Tallisk\\Quorvane Vuzizura\\Language]\nLanguage=dword:1\n");
}

}  // namespace Kel::Test

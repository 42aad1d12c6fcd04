#pragma once

#include <string>

namespace corvelin {

// One value of one section of an INI file; the empty text when the path is
// empty or the file, section or key is missing. Names are case-sensitive.
std::string read_ini(std::string const& path, std::string const& section, std::string const& key);

// Sets one key of one section, keeping the rest of the file, and writes the
// file back with a UTF-8 byte-order mark. Nothing is written when the path is
// empty, when an existing file cannot be read, when a name or the value
// could change the file's structure (line breaks, NUL; brackets or "=" in a
// name), or when the file would grow past what read_ini reads (1 MiB). A
// link is followed to its file (made where it points when missing), which
// is replaced as a whole, keeping its permissions; when its folder takes no
// new file, a writable file is rewritten in place. A file that cannot be
// written stays as it was, with a warning that names it and the reason.
void write_ini(std::string const& value, std::string const& path, std::string const& section, std::string const& key);

}  // namespace corvelin

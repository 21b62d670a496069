// Helpers shared by the directory and file modules.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

namespace quem {

// dir + "/" + name, without doubling a slash that ends dir.
std::string join_path(const std::string &dir, const std::string &name);

// The install directory for a program path: the parent of the program's
// directory, or "/" for a program in "/" or in a top-level directory; ""
// when the path has no '/' or the result is longer than 260 characters.
std::string derive_install_dir(const std::string &program);

// A zero-terminated copy from the library allocator (nullptr when out of
// memory), and its release.
char *copy_text(const std::string &text);
void free_text(char *text);

}  // namespace quem

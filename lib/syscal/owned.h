// Texts and blocks owned by a system information record: allocated through
// the library's allocator table so that every module and the host agree on
// how to release them.
#pragma once

#include <cstddef>
#include <string_view>

namespace quem::syscal {

// A zero-terminated copy of the text, or nullptr when allocation fails.
char *owned_copy(std::string_view text);

// Frees the text the field holds and stores the new one (which may be null).
void replace_text(char *&field, char *text);

// Frees the text and sets the field null.
void free_text(char *&field);

// Zero-filled block of the given size, or nullptr.
void *owned_zeroed(std::size_t size);

}  // namespace quem::syscal

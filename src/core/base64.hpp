#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
#include <string>
#include <string_view>

namespace core {

std::string base64_encode(std::string_view bytes);
// Characters outside the alphabet are skipped; what remains must form correctly padded groups of
// four, otherwise core::Error is raised.
std::string base64_decode(std::string_view text);

} // namespace core

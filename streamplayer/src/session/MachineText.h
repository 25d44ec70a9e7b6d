// The texts of the remote machine on their way to CoreLink, which reads a pipe message whole and
// ends the link at one longer than it reads: a text longer than the message holds is shortened
// to fit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `text` itself when it fits in `limit` bytes. A longer JSON text (a time-slot message, say) is
// written again with its longest texts shortened, each at a character boundary, until it fits,
// so that it still reads as the message it was; any other text is cut at the last whole
// character that fits.
std::string FitMachineText(std::string_view text, size_t limit);

// Turning a child's output bytes into text a page can take.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fw::plugins::shell {

// The bytes as UTF-8, with every byte that starts no valid sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// Cuts a byte stream into lines at LF or CR (a CR LF pair ends one line). The separators are
// dropped; the lines come back as valid UTF-8.
class LineSplitter {
  public:
    std::vector<std::string> feed(std::string_view bytes);
    // The text after the last separator, once the stream has ended (none when it is empty).
    std::vector<std::string> finish();

  private:
    std::string pending_;
    bool after_cr_ = false;
};

} // namespace fw::plugins::shell

/*
 * Test helpers that load vector files from the directory given at build time by
 * VELMO_CRYPTO_VECTORS, convert between hex text and bytes, and parse JSON and NIST .rsp text.
 * ReadText is the one file reader that ReadJson and ReadRsp both go through, and it throws
 * runtime_error when the file cannot be opened.
 */
#include "vectors.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmo::crypto::test {

Bytes Hex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  // An odd length throws before any digit is read; an empty string gives empty Bytes.
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // The first character is the high nibble, so "a5" gives 0xA5; upper case is accepted, though
    // ToHex writes only lower case.
    out[i] =
        static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

std::string ToHex(const uint8_t* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

std::string VectorPath(const std::string& name) {
  return std::string(VELMO_CRYPTO_VECTORS) + "/" + name;
}

std::string ReadText(const std::string& name) {
  std::ifstream in(VectorPath(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

nlohmann::json ReadJson(const std::string& name) {
  return nlohmann::json::parse(ReadText(name));
}

std::vector<RspBlock> ReadRsp(const std::string& name) {
  std::istringstream in(ReadText(name));
  std::vector<RspBlock> blocks;
  std::string section;
  auto trim = [](const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    // A line of only spaces, tabs or CRs trims to an empty string, which the loop then skips.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    // A bracketed header sets the section recorded in every block that follows; the header is not
    // a block itself.
    if (line[0] == '[') {
      section = line;
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    // A block starts at its COUNT or Len line; blank lines inside a block
    // occur in some files.
    if (key == "COUNT" || key == "Len" || key == "count" || blocks.empty()) {
      blocks.push_back(RspBlock{section, {}});
    }
    // A repeated key within one block overwrites the earlier value.
    blocks.back().fields[key] = trim(line.substr(eq + 1));
  }
  return blocks;
}

}  // namespace velmo::crypto::test

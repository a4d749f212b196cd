// The text of a downloaded document held as pieces of bounded size, so that a reader going
// through it once can free each piece it has passed: a large release manifest and the release
// built from it then never both exist whole.
//
// A plain value; one object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trovel {

class manifest_text {
 public:
  // Bytes per piece: a reader holds about one piece besides what it builds.
  static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

  manifest_text() = default;
  // `text` cut into pieces of at most `pieceBytes` (at least 1) bytes each.
  explicit manifest_text(std::string_view text, std::size_t pieceBytes = kPieceBytes);

  // Adds bytes at the end: to the last piece while it is below kPieceBytes.
  void append(std::string_view bytes);
  void clear();

  [[nodiscard]] std::size_t size() const { return bytes; }
  [[nodiscard]] bool empty() const { return bytes == 0; }

  // The pieces in order; a reader may empty the ones it has passed.
  [[nodiscard]] std::vector<std::string>& pieces() { return parts; }
  [[nodiscard]] std::vector<std::string> const& pieces() const { return parts; }

  // The whole text in one string, freeing each piece as it is copied; empty afterwards.
  [[nodiscard]] std::string takeWhole();

 private:
  std::vector<std::string> parts;
  std::size_t bytes = 0;
  std::size_t pieceBytes = kPieceBytes;
};

}  // namespace trovel

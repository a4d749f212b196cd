// An update solution held compactly: its steps and downloads encoded one after the other in
// two byte strings, read back in order exactly as they were added. A large release then costs
// some tens of bytes per file instead of the paths, strings and vectors of every record.
// Staged paths (the staging folder / a content SHA-1) and SHA-1 texts are stored in their
// short forms and rebuilt on reading.
//
// A plain value; one object is not synchronised. Readers only read it, so several may run at
// once when nothing is added meanwhile.
#pragma once

#include <cstddef>
#include <string>

#include "filesystem/path.h"
#include "trovel/update_solution.h"

namespace trovel {

class packed_solution : public solution_sink {
 public:
  explicit packed_solution(orvane::filesystem::path stagingFolder);

  void operation(update_operation&& step) override;
  void download(download_operation&& download) override;

  [[nodiscard]] std::size_t operationCount() const { return operations; }
  [[nodiscard]] std::size_t downloadCount() const { return downloads; }
  // Forgets the downloads and frees their memory; the steps stay.
  void dropDownloads();

  // Reads the records in the order they were added; `next` is false after the last one.
  class operation_reader {
   public:
    explicit operation_reader(packed_solution const& solution) : solution(solution) {}
    [[nodiscard]] bool next(update_operation& out);

   private:
    packed_solution const& solution;
    std::size_t at = 0;
  };
  class download_reader {
   public:
    explicit download_reader(packed_solution const& solution) : solution(solution) {}
    [[nodiscard]] bool next(download_operation& out);

   private:
    packed_solution const& solution;
    std::size_t at = 0;
  };

 private:
  orvane::filesystem::path staging;
  std::string operationBytes;
  std::string downloadBytes;
  std::size_t operations = 0;
  std::size_t downloads = 0;
};

}  // namespace trovel

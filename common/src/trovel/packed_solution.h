// An update solution held compactly: its steps and downloads encoded one after the other, read
// back in order exactly as they were added. A large release then costs some tens of bytes per
// file instead of the paths, strings and vectors of every record. Staged paths (the staging
// folder / a content SHA-1) and SHA-1 texts are stored in their short forms and rebuilt on
// reading; paths and addresses after what they share with those of the record before. The
// bytes live in blocks of a fixed size, so that the store never holds a doubled
// buffer nor copies itself while it grows.
//
// A plain value; one object is not synchronised. Readers only read it, so several may run at
// once when nothing is added meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filesystem/path.h"
#include "trovel/update_solution.h"

namespace trovel {

class packed_solution : public solution_sink {
 public:
  explicit packed_solution(orvane::filesystem::path stagingFolder);

  void operation(update_operation&& step) override;
  void download(download_operation&& download, std::uint64_t contentSize) override;

  [[nodiscard]] std::size_t operationCount() const { return operations; }
  [[nodiscard]] std::size_t downloadCount() const { return downloads; }
  // Forgets the downloads and frees their memory; the steps stay.
  void dropDownloads();

  // Records one after the other in blocks; a record never spans two blocks.
  class record_blocks {
   public:
    // Appends the bytes of one record.
    void add(std::string const& record);
    void clear() { std::vector<std::string>().swap(blocks); }
    [[nodiscard]] std::vector<std::string> const& all() const { return blocks; }

   private:
    std::vector<std::string> blocks;
  };

  // Where a reader is: the block and the offset in it.
  struct position {
    std::size_t block = 0;
    std::size_t at = 0;
  };

  // Reads the records in the order they were added; `next` is false after the last one.
  class operation_reader {
   public:
    explicit operation_reader(packed_solution const& solution) : solution(solution) {}
    [[nodiscard]] bool next(update_operation& out);

   private:
    packed_solution const& solution;
    position where;
    // The paths of the record read last, which the next one may share components with.
    update_operation previous;
  };
  class download_reader {
   public:
    explicit download_reader(packed_solution const& solution) : solution(solution) {}
    [[nodiscard]] bool next(download_operation& out);
    // The same, with the size of the file contents the download yields.
    [[nodiscard]] bool next(download_operation& out, std::uint64_t& contentSize);

   private:
    packed_solution const& solution;
    position where;
    // The address and path of the record read last, which the next one may start with.
    download_operation previous;
  };

 private:
  orvane::filesystem::path staging;
  record_blocks operationBytes;
  record_blocks downloadBytes;
  // The record being encoded, kept to reuse its memory.
  std::string record;
  // The paths and address of the records added last: a record stores only what follows the
  // components or bytes it shares with them (the paths and addresses of a release come sorted).
  update_operation lastOperation;
  download_operation lastDownload;
  std::size_t operations = 0;
  std::size_t downloads = 0;
};

}  // namespace trovel

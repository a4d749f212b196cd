// The ordered component texts of a path, held in one string: the count, then each text between
// two copies of its length (variable-length numbers, the second written backwards), so that the
// list is walked cheaply from either end and a short list needs no allocation at all. A text may
// hold any bytes, NUL and separators included. Iterators and the views they yield point into the
// list: any change to it, and moving it (a short list lives inside the object), invalidates them.
// A plain value: distinct objects may be used from different threads freely; one object is not
// synchronised.
#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orvane::filesystem {

class component_list {
 public:
  // Yields each text as a view; bidirectional, with an O(1) distance between two iterators.
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using iterator_concept = std::bidirectional_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;

    // Lengths under 128 bytes take one byte and are read here; longer ones out of line.
    std::string_view operator*() const {
      auto const length = static_cast<unsigned char>(bytes_[offset_]);
      if (length < 0x80) return std::string_view(bytes_ + offset_ + 1, length);
      return textSlow();
    }
    const_iterator& operator++() {
      auto const length = static_cast<unsigned char>(bytes_[offset_]);
      if (length < 0x80) {
        offset_ += 2 + std::size_t{length};
        ++index_;
        return *this;
      }
      return incrementSlow();
    }
    const_iterator operator++(int) {
      const_iterator const before = *this;
      ++*this;
      return before;
    }
    const_iterator& operator--() {
      auto const length = static_cast<unsigned char>(bytes_[offset_ - 1]);
      if (length < 0x80) {
        offset_ -= 2 + std::size_t{length};
        --index_;
        return *this;
      }
      return decrementSlow();
    }
    const_iterator operator--(int) {
      const_iterator const before = *this;
      --*this;
      return before;
    }

    // The position of the text this iterator is at: 0 for the first, size() at the end.
    std::size_t index() const { return index_; }

    friend bool operator==(const_iterator const& a, const_iterator const& b) { return a.offset_ == b.offset_; }
    friend difference_type operator-(const_iterator const& a, const_iterator const& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }

   private:
    friend class component_list;
    const_iterator(char const* bytes, std::size_t offset, std::size_t index)
        : bytes_(bytes), offset_(offset), index_(index) {}
    std::string_view textSlow() const;
    const_iterator& incrementSlow();
    const_iterator& decrementSlow();

    char const* bytes_ = nullptr;
    // Where the text's leading length starts.
    std::size_t offset_ = 0;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using reverse_iterator = const_reverse_iterator;
  using value_type = std::string_view;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;

  component_list() = default;
  component_list(std::initializer_list<std::string_view> texts) : component_list(texts.begin(), texts.end()) {}
  // From the texts in [first, last), each convertible to std::string_view; one allocation at most.
  template <std::forward_iterator Iterator>
  component_list(Iterator first, Iterator last) {
    if constexpr (std::is_same_v<Iterator, const_iterator>) {
      assignSpan(first, last);
    } else {
      std::size_t count = 0;
      std::size_t bytes = 0;
      for (Iterator it = first; it != last; ++it) {
        bytes += entryBytes(std::string_view(*it).size());
        ++count;
      }
      if (count == 0) return;
      startWithCount(count, bytes);
      for (; first != last; ++first) appendEntry(std::string_view(*first));
    }
  }

  // O(1). An empty list reads the string's terminating NUL, a count of 0.
  size_type size() const {
    auto const first = static_cast<unsigned char>(bytes_[0]);
    return first < 0x80 ? first : sizeSlow();
  }
  bool empty() const { return bytes_.empty(); }

  const_iterator begin() const {
    return bytes_.empty() ? const_iterator(bytes_.data(), 0, 0) : const_iterator(bytes_.data(), headerBytes(), 0);
  }
  const_iterator end() const { return const_iterator(bytes_.data(), bytes_.size(), size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  // Walks from the front: O(i). The list must hold more than i texts.
  std::string_view operator[](size_type i) const { return *std::next(begin(), static_cast<difference_type>(i)); }
  // The list must not be empty.
  std::string_view front() const { return *begin(); }
  std::string_view back() const;

  // `text` may be a view into this list.
  void push_back(std::string_view text);
  // Appends the text std::string_view(args...) names.
  template <class... Args>
  void emplace_back(Args&&... args) {
    push_back(std::string_view(std::forward<Args>(args)...));
  }
  // The list must not be empty.
  void pop_back();
  // The last text becomes `text`, which may be a view into this list. The list must not be empty.
  void replace_back(std::string_view text);
  // Drops the first n texts, all of them when n >= size().
  void erase_first(size_type n);
  // Appends the texts of `other`, which may be this list.
  void append(component_list const& other);
  // Room for `count` more texts of `bytes` bytes in all, exact when each is under 128 bytes.
  void reserve(size_type count, size_type bytes);
  void clear() { bytes_.clear(); }

  // -1, 0 or 1: texts pairwise (bytes compared unsigned), then the shorter list first.
  int compare(component_list const& other) const;
  // -1, 0 or 1: texts pairwise from the last one back. Both lists must have the same size.
  int compare_from_back(component_list const& other) const;

  // The encoding is canonical, so equal lists hold equal bytes.
  friend bool operator==(component_list const& a, component_list const& b) { return a.bytes_ == b.bytes_; }
  friend std::strong_ordering operator<=>(component_list const& a, component_list const& b) {
    return a.compare(b) <=> 0;
  }

 private:
  // The bytes a text of `length` bytes takes with its two lengths.
  static std::size_t entryBytes(std::size_t length);
  std::size_t sizeSlow() const;
  // The bytes the count takes; the list must not be empty.
  std::size_t headerBytes() const { return static_cast<unsigned char>(bytes_[0]) < 0x80 ? 1 : headerBytesSlow(); }
  std::size_t headerBytesSlow() const;
  // Makes the list hold only the count, with room for `bytes` bytes of entries after it.
  void startWithCount(std::size_t count, std::size_t bytes);
  // Appends one entry without touching the count.
  void appendEntry(std::string_view text);
  void setCount(std::size_t count);
  void assignSpan(const_iterator first, const_iterator last);
  bool holds(std::string_view text) const;

  // Empty when there are no texts; otherwise the count and the entries, every number written in
  // the fewest bytes.
  std::string bytes_;
};

}  // namespace orvane::filesystem

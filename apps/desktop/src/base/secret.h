// A buffer for secrets (keys, passwords, their UTF-16 copies, pipe buffers) that zeroes its
// bytes before they are freed, on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Overwrites `size` bytes at `data` with zeros in a way the optimiser keeps.
void secure_zero(void* data, std::size_t size);

template <typename T>
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t size) : data_(size) {}
  SecretBuffer(const T* data, std::size_t size) : data_(data, data + size) {}
  SecretBuffer(const SecretBuffer& other) : data_(other.data_) {}
  SecretBuffer(SecretBuffer&& other) noexcept : data_(std::move(other.data_)) {}
  SecretBuffer& operator=(const SecretBuffer& other) {
    if (this != &other) {
      wipe();
      data_ = other.data_;
    }
    return *this;
  }
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      wipe();
      data_ = std::move(other.data_);
    }
    return *this;
  }
  ~SecretBuffer() { wipe(); }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  auto begin() const { return data_.begin(); }
  auto end() const { return data_.end(); }

  // Appends without leaving an unwiped copy behind when the storage grows.
  void append(const T* data, std::size_t size) {
    if (data_.size() + size > data_.capacity()) {
      std::vector<T> grown;
      grown.reserve((data_.size() + size) * 2);
      grown.assign(data_.begin(), data_.end());
      wipe();
      data_ = std::move(grown);
    }
    data_.insert(data_.end(), data, data + size);
  }
  void push_back(T value) { append(&value, 1); }

  // Zeroes the content and empties the buffer.
  void wipe() {
    if (data_.capacity() != 0) secure_zero(data_.data(), data_.capacity() * sizeof(T));
    data_.clear();
  }

 private:
  std::vector<T> data_;
};

using SecretBytes = SecretBuffer<std::uint8_t>;

// A secret text (UTF-8).
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : bytes_(text.data(), text.size()) {}
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  void wipe() { bytes_.wipe(); }

 private:
  SecretBuffer<char> bytes_;
};

// Zeroes a std::string's whole storage, then empties it (for texts that passed through APIs
// that only take std::string).
void wipe_string(std::string& text);

}  // namespace qb

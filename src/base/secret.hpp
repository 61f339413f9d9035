#pragma once
// Buffers for secret material (seed phrases, private keys, passwords, derived
// keys, decrypted JSON). Their bytes are overwritten with zeros whenever the
// buffer is released, resized away or reassigned.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zazu_base {

// Overwrites `n` bytes at `p` with zeros in a way the compiler cannot drop.
void secure_zero(void* p, std::size_t n) noexcept;

// Allocator whose deallocate zeroes the memory first, so that every buffer a
// container lets go of (also on growth) is wiped.
template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

// A byte string for secrets. Small strings live inside the object itself, so
// the destructor wipes that inline buffer too.
class SecretString : public std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>> {
  using Base = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

 public:
  using Base::Base;
  SecretString() = default;
  explicit SecretString(std::string_view s) : Base(s.data(), s.size()) {}
  SecretString(const SecretString&) = default;
  SecretString(SecretString&&) noexcept = default;
  SecretString& operator=(const SecretString&) = default;
  SecretString& operator=(SecretString&& o) noexcept {
    wipe();
    Base::operator=(std::move(o));
    return *this;
  }
  ~SecretString() { wipe(); }
  std::string_view view() const noexcept { return {data(), size()}; }
  // Zeroes the whole capacity and empties the string.
  void wipe() noexcept {
    secure_zero(data(), capacity());
    clear();
  }
};

// A byte vector for secrets, wiped when released.
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// A fixed-size secret array that wipes itself on destruction.
template <std::size_t N>
struct SecretArray {
  std::uint8_t bytes[N]{};
  SecretArray() = default;
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { secure_zero(bytes, N); }
  std::uint8_t* data() noexcept { return bytes; }
  const std::uint8_t* data() const noexcept { return bytes; }
  static constexpr std::size_t size() noexcept { return N; }
  std::span<const std::uint8_t, N> span() const noexcept { return std::span<const std::uint8_t, N>(bytes); }
  bool operator==(const SecretArray& o) const noexcept;
};

// Compares two byte ranges in time that depends only on their length.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

template <std::size_t N>
bool SecretArray<N>::operator==(const SecretArray& o) const noexcept {
  return constant_time_equal(std::span<const std::uint8_t>(bytes, N), std::span<const std::uint8_t>(o.bytes, N));
}

}  // namespace zazu_base

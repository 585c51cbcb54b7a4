// FNV-1a, the one hash of names: fed a byte at a time, so that a caller
// hashes a name as it walks it (folded, or as it grows) without making a
// copy. Names of one directory or tree differ in few bytes, which FNV-1a
// spreads well.
#ifndef KESTRUNE_DOSPATH_NAME_HASH_H_
#define KESTRUNE_DOSPATH_NAME_HASH_H_

#include <cstdint>
#include <string_view>

namespace kestrune::dospath {

// The hash of `Word` bits (std::uint32_t or std::uint64_t).
template <typename Word>
struct NameHash;

template <>
struct NameHash<std::uint32_t> {
  static constexpr std::uint32_t kStart = 2166136261u;
  static constexpr std::uint32_t step(std::uint32_t hash, unsigned char byte) {
    return (hash ^ byte) * 16777619u;
  }
};

template <>
struct NameHash<std::uint64_t> {
  static constexpr std::uint64_t kStart = 14695981039346656037ULL;
  static constexpr std::uint64_t step(std::uint64_t hash, unsigned char byte) {
    return (hash ^ byte) * 1099511628211ULL;
  }
};

// `bytes` hashed on from `hash`.
template <typename Word>
constexpr Word hashBytes(std::string_view bytes, Word hash = NameHash<Word>::kStart) {
  for (const char c : bytes) hash = NameHash<Word>::step(hash, static_cast<unsigned char>(c));
  return hash;
}

}  // namespace kestrune::dospath

#endif  // KESTRUNE_DOSPATH_NAME_HASH_H_

// SPDX-License-Identifier: MIT
#include "common/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "vandrel_config.h"

namespace vandrel::common {

struct RegistryEntry {
  std::string root;  // the registry root at lookup time
  std::string dir;   // the entry's directory, as reached by path
  std::string base;  // the directory's own name, the fallback entry name
};

struct RegistryObject {
  std::vector<uint8_t> bytes;
};

struct MatchingCriteria {
  std::string className;
};

namespace {

namespace fs = std::filesystem;

constexpr const char *kDefaultRoot = vandrel::config::kDefaultRegistry;
// A copied property larger than this is refused rather than read into
// memory: registry properties are a few bytes, a huge file is a mistake.
constexpr size_t kMaxCopiedProperty = 1 << 20;
// Text values are short (a class or transport name, a socket path); one that
// does not fit is refused rather than cut.
constexpr size_t kMaxTextProperty = 4096;

std::atomic<size_t> gLiveHandles{0};

template <typename T, typename... Args>
T *makeHandle(Args &&...args) {
  T *handle = new T{std::forward<Args>(args)...};
  ++gLiveHandles;
  return handle;
}

template <typename T>
void releaseHandle(T *handle) {
  if (handle == nullptr) return;
  delete handle;
  --gLiveHandles;
}

}  // namespace

std::string registryRoot() {
  const char *root = getenv("VANDREL_REGISTRY");
  return (root != nullptr && *root != '\0') ? root : kDefaultRoot;
}

namespace {

// One plain name: a plane or a property. Anything that could step out of
// its directory is refused.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

bool isDirectory(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Opens a property file of the entry. Fails with ENOENT when there is none
// and EISDIR when the name is a sub-entry; only regular files are
// properties, so a FIFO or device placed in the tree can neither block nor
// stream without end (O_NONBLOCK keeps the open of a FIFO from waiting).
UniqueFd openProperty(const RegistryEntry *entry, const char *property) {
  if (entry == nullptr || property == nullptr || !isPlainName(property)) {
    errno = EINVAL;
    return UniqueFd();
  }
  const std::string file = entry->dir + "/" + property;
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return UniqueFd();
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    fd.reset();
    errno = error;
    return UniqueFd();
  }
  return fd;
}

// Reads at most capacity bytes; the size of a file is not trusted (files
// under /proc report 0), so the read goes on until end of file or capacity.
std::optional<size_t> readAtMost(int fd, uint8_t *buffer, size_t capacity) {
  size_t total = 0;
  while (total < capacity) {
    const ssize_t got = read(fd, buffer + total, capacity - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

std::optional<std::vector<uint8_t>> readWhole(int fd, size_t limit) {
  std::vector<uint8_t> bytes;
  uint8_t block[4096];
  for (;;) {
    const auto got = readAtMost(fd, block, sizeof block);
    if (!got) return std::nullopt;
    if (*got == 0) return bytes;
    if (bytes.size() + *got > limit) return std::nullopt;
    bytes.insert(bytes.end(), block, block + *got);
  }
}

// A text property ends at its last character: a trailing NUL or newline
// written by a C program or a text editor is not part of the value.
std::string_view trimmedText(const uint8_t *bytes, size_t length) {
  std::string_view text(reinterpret_cast<const char *>(bytes), length);
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool entryHasClass(const RegistryEntry &entry, const std::string &className) {
  std::string text;
  return registryEntryGetText(&entry, "class", text) && text == className;
}

}  // namespace

RegistryEntry *registryEntryFromPath(const char *path) {
  if (path == nullptr) return nullptr;
  const std::string_view text(path);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return nullptr;
  const std::string_view plane = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  if (!isPlainName(plane) || rest.empty() || rest.front() != '/') {
    return nullptr;
  }

  const std::string root = registryRoot();
  std::string dir = root + "/" + std::string(plane);
  std::string base(plane);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // Paths come from outside the library; ".." would lead out of the plane
    // and, stacked, out of the registry.
    if (part == "..") return nullptr;
    dir += "/";
    dir += part;
    base = part;
  }
  if (!isDirectory(dir)) return nullptr;
  return makeHandle<RegistryEntry>(root, std::move(dir), std::move(base));
}

RegistryEntry *registryGetRootEntry() {
  std::string root = registryRoot();
  if (!isDirectory(root)) return nullptr;
  std::string base = fs::path(root).filename().string();
  std::string dir = root;
  return makeHandle<RegistryEntry>(std::move(root), std::move(dir),
                                   std::move(base));
}

bool registryEntryInPlane(const RegistryEntry *entry, const char *plane) {
  if (entry == nullptr || plane == nullptr || !isPlainName(plane)) {
    return false;
  }
  using CString = std::unique_ptr<char, decltype(&free)>;
  const CString real(realpath(entry->dir.c_str(), nullptr), &free);
  const CString planeReal(
      realpath((entry->root + "/" + plane).c_str(), nullptr), &free);
  if (!real || !planeReal) return false;
  const std::string_view inside(real.get());
  std::string prefix(planeReal.get());
  if (inside == prefix) return true;
  if (prefix.back() != '/') prefix += '/';
  return inside.starts_with(prefix);
}

int registryEntryGetName(const RegistryEntry *entry, char (&name)[128]) {
  if (entry == nullptr) return 1;
  const UniqueFd fd(openProperty(entry, "name"));
  if (fd.get() < 0) {
    if (errno != ENOENT && errno != EISDIR) return 1;
    const size_t length = std::min(entry->base.size(), sizeof name - 1);
    memcpy(name, entry->base.data(), length);
    name[length] = '\0';
    return 0;
  }
  // One byte more than fits, so that a name of exactly 127 characters with
  // a trailing newline still trims to its full length.
  uint8_t bytes[sizeof name];
  const auto got = readAtMost(fd.get(), bytes, sizeof bytes);
  if (!got) return 1;
  std::string_view text = trimmedText(bytes, *got);
  // A longer name is cut to what the buffer holds; a NUL inside ends it.
  text = text.substr(0, std::min(text.find('\0'), sizeof name - 1));
  memcpy(name, text.data(), text.size());
  name[text.size()] = '\0';
  return 0;
}

int registryEntryGetProperty(const RegistryEntry *entry, const char *property,
                             void *buffer, uint32_t *size) {
  if (size == nullptr || (buffer == nullptr && *size != 0)) return 1;
  const UniqueFd fd(openProperty(entry, property));
  if (fd.get() < 0) return 1;
  const auto got = readAtMost(fd.get(), static_cast<uint8_t *>(buffer), *size);
  if (!got) return 1;
  *size = static_cast<uint32_t>(*got);
  return 0;
}

bool registryEntryGetText(const RegistryEntry *entry, const char *property,
                          std::string &text) {
  const UniqueFd fd(openProperty(entry, property));
  if (fd.get() < 0) return false;
  const auto bytes = readWhole(fd.get(), kMaxTextProperty);
  if (!bytes) return false;
  text = trimmedText(bytes->data(), bytes->size());
  return true;
}

RegistryObject *registryEntryCopyProperty(const RegistryEntry *entry,
                                          const char *property) {
  const UniqueFd fd(openProperty(entry, property));
  if (fd.get() < 0) return nullptr;
  auto bytes = readWhole(fd.get(), kMaxCopiedProperty);
  if (!bytes) return nullptr;
  return makeHandle<RegistryObject>(std::move(*bytes));
}

std::span<const uint8_t> registryObjectBytes(const RegistryObject *object) {
  if (object == nullptr) return {};
  return object->bytes;
}

void registryObjectRelease(RegistryObject *object) { releaseHandle(object); }

void registryEntryRelease(RegistryEntry *entry) { releaseHandle(entry); }

MatchingCriteria *registryServiceMatching(const char *className) {
  if (className == nullptr) return nullptr;
  return makeHandle<MatchingCriteria>(className);
}

RegistryEntry *registryGetMatchingService(MatchingCriteria *criteria) {
  const std::unique_ptr<MatchingCriteria, decltype(&registryMatchingRelease)>
      owned(criteria, &registryMatchingRelease);
  if (!owned) return nullptr;

  const std::string root = registryRoot();
  const fs::path plane = fs::path(root) / "NxService";
  if (!isDirectory(plane.string())) return nullptr;

  // Directory order is whatever the file system keeps; sorting the whole
  // walk (fs::path compares component by component, so an entry comes right
  // before its sub-entries) makes "the first match" the same on every host.
  std::vector<fs::path> entries{plane};
  std::error_code error;
  fs::recursive_directory_iterator walk(
      plane, fs::directory_options::skip_permission_denied, error);
  for (; !error && walk != fs::recursive_directory_iterator();
       walk.increment(error)) {
    std::error_code typeError;
    if (walk->is_directory(typeError)) entries.push_back(walk->path());
  }
  // A walk cut short could make a later entry look like the first match.
  if (error) {
    errno = error.value();
    return nullptr;
  }
  std::sort(entries.begin(), entries.end());

  for (const fs::path &path : entries) {
    RegistryEntry candidate{root, path.string(), path.filename().string()};
    errno = 0;
    if (entryHasClass(candidate, owned->className)) {
      return makeHandle<RegistryEntry>(std::move(candidate));
    }
    // Out of descriptors, no entry can be read: that is the answer, not
    // "no match".
    if (errno == EMFILE || errno == ENFILE) return nullptr;
  }
  errno = 0;
  return nullptr;
}

void registryMatchingRelease(MatchingCriteria *criteria) {
  releaseHandle(criteria);
}

size_t registryLiveHandles() { return gLiveHandles; }

}  // namespace vandrel::common

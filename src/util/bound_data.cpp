// SPDX-License-Identifier: MIT
#include "util/bound_data.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace vandrel {

namespace {

// The relocation by which a program's image gets a copy of a shared
// library's variable. On an architecture not listed here any relocation of
// the name counts as one, so that the names bind as the dynamic linker binds
// them, as they did before.
#if defined(__x86_64__)
constexpr unsigned kCopyRelocation = R_X86_64_COPY;
#elif defined(__i386__)
constexpr unsigned kCopyRelocation = R_386_COPY;
#elif defined(__aarch64__)
constexpr unsigned kCopyRelocation = R_AARCH64_COPY;
#elif defined(__arm__)
constexpr unsigned kCopyRelocation = R_ARM_COPY;
#elif defined(__riscv)
constexpr unsigned kCopyRelocation = R_RISCV_COPY;
#else
#define VANDREL_NO_COPY_RELOCATION_TYPE
#endif

#if __ELF_NATIVE_CLASS == 64
#define VANDREL_R_SYM ELF64_R_SYM
#define VANDREL_R_TYPE ELF64_R_TYPE
#else
#define VANDREL_R_SYM ELF32_R_SYM
#define VANDREL_R_TYPE ELF32_R_TYPE
#endif

// The object at an address that the dynamic section gives: a number the
// dynamic linker computed, which only a cast turns into a pointer.
template <typename T>
const T *objectAt(uintptr_t address) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is the pointer
  return reinterpret_cast<const T *>(address);
}

struct CopySearch {
  const char *name;
  bool found = false;
  bool searched = false;
};

// A pointer of the dynamic section: some C libraries have relocated it in
// place, others not; the right reading lies within a loaded segment.
uintptr_t dynamicPointer(const dl_phdr_info &info, uintptr_t value) {
  for (const uintptr_t candidate : {value, value + info.dlpi_addr}) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
      const ElfW(Phdr) &segment = info.dlpi_phdr[i];
      if (segment.p_type != PT_LOAD) continue;
      const uintptr_t start = info.dlpi_addr + segment.p_vaddr;
      if (candidate >= start && candidate < start + segment.p_memsz) {
        return candidate;
      }
    }
  }
  return 0;
}

template <typename Relocation>
bool copiesName(const Relocation *table, size_t bytes,
                const ElfW(Sym) * symbols, const char *strings,
                const char *name) {
  for (size_t i = 0; i < bytes / sizeof(Relocation); ++i) {
#ifndef VANDREL_NO_COPY_RELOCATION_TYPE
    if (VANDREL_R_TYPE(table[i].r_info) != kCopyRelocation) continue;
#endif
    const ElfW(Sym) &symbol = symbols[VANDREL_R_SYM(table[i].r_info)];
    if (std::strcmp(strings + symbol.st_name, name) == 0) return true;
  }
  return false;
}

// Looks at the first object, the program itself, only.
int searchProgram(dl_phdr_info *info, size_t /*size*/, void *data) {
  auto &search = *static_cast<CopySearch *>(data);
  search.searched = true;
  const ElfW(Dyn) *dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
      dynamic =
          objectAt<ElfW(Dyn)>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
  }
  if (dynamic == nullptr) return 1;
  uintptr_t symbols = 0;
  uintptr_t strings = 0;
  uintptr_t rela = 0;
  uintptr_t rel = 0;
  size_t relaBytes = 0;
  size_t relBytes = 0;
  for (const ElfW(Dyn) *entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB:
        symbols = dynamicPointer(*info, entry->d_un.d_ptr);
        break;
      case DT_STRTAB:
        strings = dynamicPointer(*info, entry->d_un.d_ptr);
        break;
      case DT_RELA:
        rela = dynamicPointer(*info, entry->d_un.d_ptr);
        break;
      case DT_RELASZ:
        relaBytes = entry->d_un.d_val;
        break;
      case DT_REL:
        rel = dynamicPointer(*info, entry->d_un.d_ptr);
        break;
      case DT_RELSZ:
        relBytes = entry->d_un.d_val;
        break;
      default:
        break;
    }
  }
  if (symbols == 0 || strings == 0) return 1;
  const auto *symbolTable = objectAt<ElfW(Sym)>(symbols);
  const auto *stringTable = objectAt<char>(strings);
  if (rela != 0) {
    search.found |= copiesName(objectAt<ElfW(Rela)>(rela), relaBytes,
                               symbolTable, stringTable, search.name);
  }
  if (rel != 0) {
    search.found |= copiesName(objectAt<ElfW(Rel)>(rel), relBytes, symbolTable,
                               stringTable, search.name);
  }
  return 1;
}

}  // namespace

void *boundData(void *own, const char *name) {
  void *bound = dlsym(RTLD_DEFAULT, name);
  if (bound == nullptr || bound == own) return own;
  CopySearch search{name};
  dl_iterate_phdr(searchProgram, &search);
  // Unsure (no program found): the binding stands, as it always did.
  if (!search.searched) return bound;
  return search.found ? bound : own;
}

}  // namespace vandrel

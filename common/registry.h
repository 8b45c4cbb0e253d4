// SPDX-License-Identifier: MIT
// The host's device registry, as the rest of the library sees it.
//
// On Linux a directory tree stands for the registry: the root is
// $VANDREL_REGISTRY, or, when it is unset or empty, the build's default
// VANDREL_DEFAULT_REGISTRY (/etc/vandrel/registry as shipped). A plane is a
// top-level directory (NxDeviceTree, NxService); "Plane:/a/b" names
// <root>/Plane/a/b and "Plane:/" the plane directory itself. An entry is a
// directory, a property a regular file holding the property's bytes exactly.
// An entry's name is its "name" property (without a trailing NUL or newline)
// when it has one, else the directory's own name. An entry belongs to a plane
// when its real path lies inside that plane's directory.
//
// Handles and objects are heap records owned by the caller: release every one
// of them (the RAII aliases below do it on every path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vandrel::common {

struct RegistryEntry;     // one entry (directory) of the registry
struct RegistryObject;    // a copied property: its bytes
struct MatchingCriteria;  // what a service lookup matches on

// The folder that stands for the registry: VANDREL_REGISTRY, or the default
// when it is unset or empty.
std::string registryRoot();

// Gives the entry at "Plane:/path", or null when there is none.
RegistryEntry *registryEntryFromPath(const char *path);
// Gives the registry's root entry, or null when the registry is unreachable.
RegistryEntry *registryGetRootEntry();
// True when the entry's real location lies inside the named plane.
bool registryEntryInPlane(const RegistryEntry *entry, const char *plane);
// Writes the entry's name, NUL-terminated, into a 128-character buffer.
// Returns 0, or non-zero when there is no entry or the name cannot be read.
int registryEntryGetName(const RegistryEntry *entry, char (&name)[128]);
// Reads the named property into buffer. *size holds the buffer's capacity on
// the call and the number of bytes stored on return; at most that many bytes
// are read. Returns 0, or non-zero when there is no such property.
int registryEntryGetProperty(const RegistryEntry *entry, const char *property,
                             void *buffer, uint32_t *size);
// Reads the named property as a text of at most 4096 bytes, without the
// trailing NULs or newlines that a C program or an editor leaves. Returns
// false when there is no such property or it is longer.
bool registryEntryGetText(const RegistryEntry *entry, const char *property,
                          std::string &text);
// Copies the named property as an object, or null when there is none.
RegistryObject *registryEntryCopyProperty(const RegistryEntry *entry,
                                          const char *property);
// The copied bytes; valid until the object is released.
std::span<const uint8_t> registryObjectBytes(const RegistryObject *object);
void registryObjectRelease(RegistryObject *object);
// Releasing null does nothing.
void registryEntryRelease(RegistryEntry *entry);

// Criteria that match services whose "class" property holds className;
// null when it cannot be built.
MatchingCriteria *registryServiceMatching(const char *className);
// The first matching entry under NxService, walked in sorted path order, or
// null: errno 0 when none matches, else why the registry could not be read
// (EMFILE, ENFILE, ...). Takes ownership of criteria and releases it.
RegistryEntry *registryGetMatchingService(MatchingCriteria *criteria);
void registryMatchingRelease(MatchingCriteria *criteria);

// Entries, objects and criteria handed out and not yet released, for tests
// that check that every path releases what it obtained.
std::size_t registryLiveHandles();

struct EntryReleaser {
  void operator()(RegistryEntry *entry) const { registryEntryRelease(entry); }
};
struct ObjectReleaser {
  void operator()(RegistryObject *object) const {
    registryObjectRelease(object);
  }
};
using EntryHandle = std::unique_ptr<RegistryEntry, EntryReleaser>;
using ObjectHandle = std::unique_ptr<RegistryObject, ObjectReleaser>;

}  // namespace vandrel::common

// The host layer's transports and the probes read the registry as a service
// of their own, as they did before the reader moved here to be shared.
namespace vandrel::host {
using common::EntryHandle;
using common::EntryReleaser;
using common::MatchingCriteria;
using common::ObjectHandle;
using common::ObjectReleaser;
using common::RegistryEntry;
using common::registryEntryCopyProperty;
using common::registryEntryFromPath;
using common::registryEntryGetName;
using common::registryEntryGetProperty;
using common::registryEntryGetText;
using common::registryEntryInPlane;
using common::registryEntryRelease;
using common::registryGetMatchingService;
using common::registryGetRootEntry;
using common::registryLiveHandles;
using common::registryMatchingRelease;
using common::RegistryObject;
using common::registryObjectBytes;
using common::registryObjectRelease;
using common::registryServiceMatching;
}  // namespace vandrel::host

// Adds resources to a finished program image (a stripped PE32 or PE32+ file):
// the image's whole resource tree (named entries included) is read, the given
// entries replace those of the same type and number (every language of them)
// or join them, and the rebuilt tree goes into a new section behind the last
// one. The resource data directory, the section count, SizeOfImage,
// SizeOfInitializedData and a non-zero checksum follow. The data of the
// resources that stay is not copied: the new tree points to it in the old
// resource section, whose directories are no longer used (a section named
// ".rsrc" that holds them is renamed ".oldrsrc", so that tools looking for
// the resources by section name find the new tree). New entries carry the
// neutral language, which the loader prefers.
//
// Refused, with the reason: a file that is no PE image or whose resource tree
// is malformed, a signed image (its certificate would no longer match), bytes
// behind the last section, and headers without room for one more section
// header.
#pragma once
#include <cstdint>
#include <map>

#include "container_writer.h"

namespace vt::build {

// `rcdata`: RCDATA resources by number.
Bytes AddRcdataResources(const Bytes& image, const std::map<uint32_t, Bytes>& rcdata);

}  // namespace vt::build

/*
 * Frees and measures the buffers kept between extractions. The list of rasters is written out in
 * trim, release and residentBytes alike, so a raster added to Workspace must be added to all
 * three.
 */
#include "extract/workspace.h"

#include <vector>

namespace kve {
namespace {

template <class T>
size_t vectorBytes(const std::vector<T>& v) {
  // Counts capacity, not size, since that is the memory held.
  return v.capacity() * sizeof(T);
}

template <class T>
void trimVector(std::vector<T>& v, size_t limit) {
  // Swapping with an empty temporary gives the storage back; clear() would keep the capacity.
  if (vectorBytes(v) > limit) std::vector<T>().swap(v);
}

}  // namespace

void Workspace::trim() {
  scratch.reset(kKeptScratchBytes);
  for (RasterBuffer* buffer : {&working, &work, &field, &blockDirections, &blockRatios})
    if (buffer->capacityBytes() > kKeptBytes) buffer->release();
  trimVector(resample.rows, kKeptBytes);
  trimVector(resample.table.pos, kKeptBytes);
  trimVector(resample.table.frac, kKeptBytes);
}

void Workspace::release() {
  for (RasterBuffer* buffer : {&working, &work, &field, &blockDirections, &blockRatios})
    buffer->release();
  resample = ResampleScratch{};
  scratch.release();
}

size_t Workspace::residentBytes() const {
  size_t bytes = 0;
  for (const RasterBuffer* buffer : {&working, &work, &field, &blockDirections, &blockRatios})
    bytes += buffer->capacityBytes();
  return bytes + vectorBytes(resample.rows) + vectorBytes(resample.table.pos) +
         vectorBytes(resample.table.frac) + scratch.capacityBytes();
}

}  // namespace kve

// One GDI object (a brush, pen, bitmap or region) owned by a window's state.
#pragma once

#include <windows.h>

#include <utility>

namespace qb::ui {

// Holds at most one GDI object and deletes it once, when released, replaced or dropped.
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(HGDIOBJ object) : object_(object) {}
  GdiObject(GdiObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GdiObject& operator=(GdiObject&& other) noexcept {
    if (this != &other) {
      release();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() { release(); }

  HGDIOBJ get() const { return object_; }
  bool empty() const { return object_ == nullptr; }

  void release() {
    if (object_ != nullptr) DeleteObject(object_);
    object_ = nullptr;
  }

 private:
  HGDIOBJ object_ = nullptr;
};

// Deletes the held object, if any, and leaves the holder empty.
inline void release_gdi_object(GdiObject& holder) { holder.release(); }

}  // namespace qb::ui

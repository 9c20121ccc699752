// Control hosting for rbhost: reads the control record a plug-in registered
// (version 6 layout, one pointer-sized word per field), makes one instance
// with its private data at a data offset of the host's choosing, serves the
// control entry points, and keeps the bitmap the control draws on.
//
// Entry points served (the resolver answers them by name):
//   GetControlBounds        the bounds set with SetBounds
//   REALinRuntime           switchable (SetInRuntime), true by default
//   ctlPosSetter            recorded (PosCalls)
//   GetEventInstance        the Action handler when installed; it records
//                           the value it receives (ActionCalls)
//   REALGetControlGraphics  a graphics object of the instance
//   REALGraphicsDC          the device context over the host's bitmap,
//                           or null (SetDeviceContextAvailable), or a
//                           handle no layer made (SetForeignDeviceContext)
//
// One ControlHost at a time, like Host. Create it before Host::Load (or at
// least before the control first draws) and destroy it before the Host.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/rbhost.h"

namespace rbhost {

// The words of a registered control record, as the host reads them.
struct ControlRecord {
  struct Property {
    std::string group, name, type;
    intptr_t flags = 0, getter = 0, setter = 0, parameter = 0;
    intptr_t reserved[3] = {};
  };
  struct Method {
    void* routine = nullptr;
    void* setter = nullptr;
    std::string declaration;
  };
  struct Event {
    std::string declaration;
    intptr_t* hostWord = nullptr;  // the word the host fills in
  };

  intptr_t version = 0;
  std::string name;
  intptr_t dataSize = 0, flags = 0, toolbarPicture = 0, toolbarPictureDown = 0;
  intptr_t defaultWidth = 0, defaultHeight = 0;
  std::vector<Property> properties;
  std::vector<Method> methods;
  std::vector<Event> events;
  void* constructor = nullptr;
  void* destructor = nullptr;
  void* redraw = nullptr;
  std::vector<void*> otherRoutines;  // the behaviour words after the first three
  intptr_t* dataOffset = nullptr;    // the word the host writes
  std::vector<intptr_t> further;     // words after the data offset
};

// Reads a version-6 record; false with *error when it is not one.
bool ReadControlRecord(const void* record, ControlRecord* out, std::string* error);

struct PosCall {
  int32_t selector;
  int32_t value;
};

class ControlHost {
 public:
  static constexpr intptr_t kDataOffset = 24;  // deliberately not 0

  explicit ControlHost(Host& host);
  ~ControlHost();
  ControlHost(const ControlHost&) = delete;
  ControlHost& operator=(const ControlHost&) = delete;

  // Reads the host's control registration, writes the data offset and the
  // event words into it, makes the instance and calls its constructor.
  bool Attach(std::string* error);
  const ControlRecord& Record() const { return record_; }
  void* Instance() const { return instance_.get(); }

  void SetBounds(int16_t top, int16_t left, int16_t bottom, int16_t right);
  void SetInRuntime(bool inRuntime) { inRuntime_ = inRuntime; }
  void SetActionHandler(bool installed) { actionInstalled_ = installed; }
  // When off, REALGraphicsDC answers null (a control drawn off screen).
  void SetDeviceContextAvailable(bool available) { dcAvailable_ = available; }
  // When set, REALGraphicsDC answers this handle instead of the canvas's: a
  // device context no drawing layer made (null: the canvas again).
  void SetForeignDeviceContext(void* handle) { foreignDc_ = handle; }
  // A fresh bitmap of width x height in a Windows colour (0x00BBGGRR).
  bool SetCanvas(int32_t width, int32_t height, uint32_t colour = 0xFFFFFF);

  // The private data's colour property (0x00RRGGBB).
  void SetBackColor(int32_t colour);
  int32_t BackColor() const;

  // The control's routines.
  void Draw();
  bool CallMethod(const std::string& name, const std::vector<int32_t>& args, int32_t* result);

  const std::vector<PosCall>& PosCalls() const { return posCalls_; }
  const std::vector<int32_t>& ActionCalls() const { return actionCalls_; }
  const std::vector<intptr_t>& EventWordsAsked() const { return eventWordsAsked_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  uint32_t Pixel(int32_t x, int32_t y) const;  // Windows colour, 0x00BBGGRR
  // Drawing objects the plug-in holds after its last call; -1 when unknown.
  int32_t LiveDrawingObjects() const;
  void ClearRecords();

  // PNG of the bitmap, each pixel scale x scale; false when not built in.
  bool SavePng(const std::string& path, int scale, std::string* error) const;

  // Internal: entry points.
  static ControlHost* Active();
  void Bounds(void* instance, int16_t* rect) const;
  bool InRuntime() const { return inRuntime_; }
  void RecordPos(void* instance, int32_t selector, int32_t value);
  void* EventInstance(void* instance, intptr_t word);
  void RecordAction(void* instance, int32_t value);
  void* Graphics(void* instance);
  void* DeviceContext(void* graphics);

 private:
  struct Canvas;

  Host& host_;
  ControlRecord record_;
  std::unique_ptr<uint64_t[]> instance_;  // word-aligned instance block
  int16_t bounds_[4] = {0, 0, 32, 32};    // top, left, bottom, right
  bool inRuntime_ = true;
  bool actionInstalled_ = true;
  bool dcAvailable_ = true;
  void* foreignDc_ = nullptr;
  std::vector<PosCall> posCalls_;
  std::vector<int32_t> actionCalls_;
  std::vector<intptr_t> eventWordsAsked_;
  int32_t width_ = 0, height_ = 0;
  std::unique_ptr<Canvas> canvas_;
  int graphicsToken_ = 0;  // its address is the graphics object
};

// `rbhost box [--bounds T,L,B,R] [--color RRGGBB] [--design] [--canvas W,H]
// [--scale N] [--png PATH]`: draws the control once and reports what the host
// was told. Returns the exit status.
int RunBoxCommand(Host& host, int argc, char** argv);

}  // namespace rbhost

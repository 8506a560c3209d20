#pragma once

#include <string_view>

//! What the message path needs of the main window: the options, the display text, the caption
//! and the event pump. Kept narrow so the path runs without widgets in tests and benchmarks.
class MonitorHost {
 public:
  virtual ~MonitorHost() = default;

  //! Options, read at each use; the user may change them during any yield.
  virtual bool preventDuplicates() const = 0;
  virtual bool dropResets() const = 0;
  virtual bool showDuplicatesInCaption() const = 0;
  virtual bool showInput() const = 0;

  //! Appends one line (given without its line end) to the display text, moving neither the caret
  //! nor the view. Takes time that does not grow with the text already shown.
  virtual void appendDisplayLine(std::string_view line) = 0;
  virtual void setCaption(std::string_view caption) = 0;

  //! Runs every pending UI event, handlers of this program included, and returns. Returns false
  //! once the main window has been closed: the caller must then return at once, touching neither
  //! the window nor the ports.
  [[nodiscard]] bool PumpUiEvents() {
    const PumpScope scope(*this);
    return runPendingEvents();
  }

  //! How many event pumps are under way, one inside the other: PumpUiEvents calls and whatever
  //! else the host marks with a PumpScope (a modal dialog, a wait). A handler raised inside a pump
  //! sees from it which pump it interrupted.
  int pumpDepth() const { return pumpDepth_; }

  //! Marks a stretch of code that runs UI events, as PumpUiEvents does.
  class PumpScope {
   public:
    explicit PumpScope(MonitorHost& host) : host_(host) { ++host_.pumpDepth_; }
    ~PumpScope() { --host_.pumpDepth_; }
    PumpScope(const PumpScope&) = delete;
    PumpScope& operator=(const PumpScope&) = delete;

   private:
    MonitorHost& host_;
  };

 protected:
  //! The pump itself: runs every pending UI event; false once the main window has been closed.
  virtual bool runPendingEvents() = 0;

 private:
  int pumpDepth_ = 0;
};

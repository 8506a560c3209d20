#include "usb_synth_gadget.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sonvue_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget";
constexpr const char* kUdcs = "/sys/class/udc";
// The Roland devices as snd-usb-audio knows them: interfaces 0 and 1 ignored, interface 2 USB
// MIDI cables on its bulk endpoints (one each way on the PC-300; the synth's parts and a MIDI
// port on the SC-8820, of which this synth takes in the first).
constexpr unsigned kVendor = 0x0582;

#pragma pack(push, 1)
struct InterfaceDescriptor {
  __u8 bLength, bDescriptorType, bInterfaceNumber, bAlternateSetting, bNumEndpoints, bInterfaceClass,
      bInterfaceSubClass, bInterfaceProtocol, iInterface;
};
struct EndpointDescriptor {
  __u8 bLength, bDescriptorType, bEndpointAddress, bmAttributes;
  __le16 wMaxPacketSize;
  __u8 bInterval;
};
struct SpeedDescriptors {
  InterfaceDescriptor ignored0, ignored1, midi;
  EndpointDescriptor out, in;
};
struct Descriptors {
  usb_functionfs_descs_head_v2 head;
  __le32 fullSpeedCount, highSpeedCount;
  SpeedDescriptors fullSpeed, highSpeed;
};
#pragma pack(pop)

constexpr int kHighSpeedPacket = 512;

SpeedDescriptors speedDescriptors(int maxPacket) {
  const auto interface = [](__u8 number, __u8 endpoints) {
    return InterfaceDescriptor{sizeof(InterfaceDescriptor), USB_DT_INTERFACE, number, 0, endpoints,
                               USB_CLASS_VENDOR_SPEC, 0, 0, 0};
  };
  const auto bulk = [&](__u8 address) {
    return EndpointDescriptor{USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK,
                              htole16(static_cast<__u16>(maxPacket)), 0};
  };
  // FunctionFS numbers the endpoint files in this order: ep1 is the host's output.
  return {interface(0, 0), interface(1, 0), interface(2, 2), bulk(1 | USB_DIR_OUT), bulk(2 | USB_DIR_IN)};
}

bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream f(path);
  f << text << '\n';
  f.flush();
  return static_cast<bool>(f);
}

std::string readFile(const fs::path& path) {
  std::ifstream f(path);
  std::string s;
  std::getline(f, s);
  return s;
}

// FunctionFS registers its file system only once a function of it is made.
bool functionFsPresent() { return fs::exists("/sys/module/usb_f_fs"); }

// A controller no gadget is bound to.
std::string freeUdc() {
  std::error_code ec;
  std::vector<std::string> taken;
  for (const auto& g : fs::directory_iterator(kGadgets, ec)) taken.push_back(readFile(g.path() / "UDC"));
  for (const auto& u : fs::directory_iterator(kUdcs, ec)) {
    const std::string name = u.path().filename();
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) return name;
  }
  return {};
}

// MIDI bytes in a USB MIDI event packet, by its code index number.
constexpr int kPacketBytes[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};

}  // namespace

UsbSynthGadget::UsbSynthGadget(double bytesPerSecond, const Model& model) : rate_(bytesPerSecond), model_(model) {
  if (!plug()) unplug();
}

UsbSynthGadget::~UsbSynthGadget() { unplug(); }

bool UsbSynthGadget::fail(const std::string& why) {
  why_ = why;
  return false;
}

bool UsbSynthGadget::plug() {
  if (!fs::exists(kGadgets)) return fail("no USB gadget configfs (libcomposite) at " + std::string(kGadgets));
  if (!functionFsPresent() && (std::system("modprobe usb_f_fs 2>/dev/null") != 0 || !functionFsPresent()))
    return fail("no FunctionFS (usb_f_fs) in this kernel");
  const std::string udc = freeUdc();
  if (udc.empty()) return fail("no free USB device controller (dummy_hcd) in " + std::string(kUdcs));

  const std::string name = "sonvue_synth_" + std::to_string(::getpid());
  gadgetDir_ = std::string(kGadgets) + "/" + name;
  functionDir_ = gadgetDir_ + "/functions/ffs." + name;
  std::error_code ec;
  fs::create_directories(gadgetDir_ + "/strings/0x409", ec);
  fs::create_directories(gadgetDir_ + "/configs/c.1", ec);
  fs::create_directories(functionDir_, ec);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04x", kVendor);
  writeFile(gadgetDir_ + "/idVendor", hex);
  std::snprintf(hex, sizeof hex, "0x%04x", model_.product);
  writeFile(gadgetDir_ + "/idProduct", hex);
  writeFile(gadgetDir_ + "/strings/0x409/product", "Sonvue test synth");
  fs::create_directory_symlink(functionDir_, gadgetDir_ + "/configs/c.1/ffs." + name, ec);
  if (ec) return fail("the USB gadget could not be made in " + gadgetDir_ + ": " + ec.message());

  char mountDir[] = "/tmp/sonvue-synth-XXXXXX";
  if (!::mkdtemp(mountDir)) return fail("no folder for FunctionFS");
  mountDir_ = mountDir;
  if (::mount(name.c_str(), mountDir_.c_str(), "functionfs", 0, nullptr) != 0)
    return fail("FunctionFS could not be mounted: " + std::string(std::strerror(errno)));
  mounted_ = true;

  ep0_ = ::open((mountDir_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0_ < 0) return fail("FunctionFS's ep0 does not open");
  Descriptors d{};
  d.head = {htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2), htole32(sizeof d),
            htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC)};
  d.fullSpeedCount = d.highSpeedCount = htole32(5);
  d.fullSpeed = speedDescriptors(64);
  d.highSpeed = speedDescriptors(kHighSpeedPacket);
  const usb_functionfs_strings_head strings{htole32(FUNCTIONFS_STRINGS_MAGIC), htole32(sizeof strings), 0, 0};
  if (::write(ep0_, &d, sizeof d) != static_cast<ssize_t>(sizeof d) ||
      ::write(ep0_, &strings, sizeof strings) != static_cast<ssize_t>(sizeof strings))
    return fail("FunctionFS refused the descriptors: " + std::string(std::strerror(errno)));
  // The function's events (bind, enable, ...) are read so that none waits for us.
  events_ = std::thread([this] {
    usb_functionfs_event event;
    pollfd p{ep0_, POLLIN, 0};
    while (!quit_)
      if (::poll(&p, 1, 50) > 0 && ::read(ep0_, &event, sizeof event) <= 0) break;
  });
  epOut_ = ::open((mountDir_ + "/ep1").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (epOut_ < 0) return fail("FunctionFS's ep1 does not open");
  reader_ = std::thread([this] { takeIn(); });
  if (!writeFile(gadgetDir_ + "/UDC", udc)) return fail("the gadget could not be bound to " + udc);
  return true;
}

// Reads one USB transfer at a time, and the next only when the bytes so far have been taken at
// the set rate: meanwhile the host's packets wait in USB.
void UsbSynthGadget::takeIn() {
  unsigned char packet[kHighSpeedPacket];
  std::size_t taken = 0;
  Clock::time_point start;
  while (!quit_) {
    if (stopped_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // Non-blocking only until the host enables the endpoint; then a read waits for a transfer.
    const ssize_t n = ::read(epOut_, packet, sizeof packet);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (taken == 0) start = Clock::now();
    {
      std::lock_guard lock(mutex_);
      for (ssize_t i = 0; i + 4 <= n; i += 4) {
        const int bytes = kPacketBytes[packet[i] & 0x0F];
        received_.insert(received_.end(), packet + i + 1, packet + i + 1 + bytes);
        taken += static_cast<std::size_t>(bytes);
      }
    }
    if (rate_ > 0)
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(static_cast<double>(taken) / rate_)));
  }
}

void UsbSynthGadget::unplug() {
  if (!gadgetDir_.empty()) writeFile(gadgetDir_ + "/UDC", "");  // ends a read waiting for a transfer
  quit_ = true;
  if (reader_.joinable()) reader_.join();
  if (events_.joinable()) events_.join();
  if (epOut_ >= 0) ::close(epOut_);
  if (ep0_ >= 0) ::close(ep0_);
  epOut_ = ep0_ = -1;
  if (mounted_) ::umount(mountDir_.c_str());
  mounted_ = false;
  std::error_code ec;
  if (!mountDir_.empty()) fs::remove(mountDir_, ec);
  if (gadgetDir_.empty()) return;
  // configfs takes its folders apart one by one, innermost first.
  for (const auto& link : fs::directory_iterator(gadgetDir_ + "/configs/c.1", ec))
    if (link.is_symlink()) fs::remove(link.path(), ec);
  for (const std::string& dir : {functionDir_, gadgetDir_ + "/configs/c.1", gadgetDir_ + "/strings/0x409", gadgetDir_})
    ::rmdir(dir.c_str());
  gadgetDir_.clear();
}

std::vector<unsigned char> UsbSynthGadget::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t UsbSynthGadget::receivedSize() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

}  // namespace sonvue_test

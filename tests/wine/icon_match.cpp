/*
 * Names the icon in a control by comparing pixels. The control's area is copied from the screen,
 * then each candidate is drawn on a canvas of the same size over the same background colour. The
 * candidate with the smallest mean difference wins, provided it lies below a fixed limit. Both
 * pictures pass through the same canvas type, so their pixel layouts agree.
 */
#include "icon_match.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
};

// A 32-bit top-down DIB section selected into a memory DC; bits are readable after GdiFlush.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from the top down, which puts the top-left pixel at
    // index 0.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (bitmap_) old_ = SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    // A bitmap cannot be deleted properly while it is selected into a DC, so the old one goes back
    // first.
    if (old_) SelectObject(dc_, old_);
    if (bitmap_) DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  bool ok() const { return bitmap_ != nullptr; }
  HDC dc() const { return dc_; }
  void Fill(uint32_t pixel) {
    // GDI may batch its drawing; flush it before touching the bits directly.
    GdiFlush();
    uint32_t* p = static_cast<uint32_t*>(bits_);
    for (int i = 0; i < width_ * height_; ++i) p[i] = pixel;
  }
  Image Take() const {
    GdiFlush();
    Image image;
    image.width = width_;
    image.height = height_;
    const uint32_t* p = static_cast<const uint32_t*>(bits_);
    image.pixels.assign(p, p + width_ * height_);
    // The top byte holds no colour, so it is cleared to keep the 0x00RRGGBB form.
    for (uint32_t& px : image.pixels) px &= 0xFFFFFFu;
    return image;
  }

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
};

bool CaptureClientArea(HWND window, Image* out) {
  RECT client;
  POINT origin = {0, 0};
  if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin)) return false;
  // A client rectangle starts at 0,0, so right and bottom are its width and height.
  int width = client.right, height = client.bottom;
  if (width <= 0 || height <= 0 || width > 512 || height > 512) return false;
  Canvas canvas(width, height);
  HDC screen = GetDC(nullptr);
  bool ok = canvas.ok() && BitBlt(canvas.dc(), 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
  ReleaseDC(nullptr, screen);
  if (ok) *out = canvas.Take();
  return ok;
}

// A null icon leaves just the background, which is how a blank control is matched. Zero width and
// height without DI_DEFAULTSIZE draw the icon at its own size, unscaled, from the top-left corner.
Image Render(HICON icon, uint32_t background, int width, int height) {
  Canvas canvas(width, height);
  if (!canvas.ok()) return Image();
  canvas.Fill(background);
  if (icon) DrawIconEx(canvas.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
  return canvas.Take();
}

// Mean absolute difference per colour channel, 0 (same) to 255.
double Distance(const Image& a, const Image& b) {
  // Images that cannot be compared get the largest distance, so they never count as a match.
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 255.0;
  long long sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      // For example, 0x102030 against 0x101830 adds 0, 8 and 0; over one pixel that is 8 / 3,
      // about 2.7.
      sum += abs(static_cast<int>((a.pixels[i] >> shift) & 0xFF) - static_cast<int>((b.pixels[i] >> shift) & 0xFF));
    }
  }
  return static_cast<double>(sum) / (3.0 * static_cast<double>(a.pixels.size()));
}

}  // namespace

const char* IdentifyIconOnScreen(HWND iconControl, std::string* scores) {
  struct Candidate {
    const char* name;
    LPCWSTR id;
  };
  static const Candidate kCandidates[] = {{"none", nullptr},
                                          {"information", MAKEINTRESOURCEW(32516)},  // IDI_ASTERISK
                                          {"warning", MAKEINTRESOURCEW(32515)},      // IDI_EXCLAMATION
                                          {"error", MAKEINTRESOURCEW(32513)},        // IDI_HAND
                                          {"question", MAKEINTRESOURCEW(32514)}};    // IDI_QUESTION
  // Mean channel difference below which a drawing counts as the same icon; measured distances
  // are 0 for the right icon, 5 between information and question, above 50 for the rest.
  const double kSameIcon = 2.5;

  Image shown;
  if (!CaptureClientArea(iconControl, &shown)) return "unknown";
  // The icons' corners are transparent, so the top-left pixel is the box's background.
  uint32_t background = shown.pixels[0];
  const char* best = "unknown";
  // Starting at the limit makes one test do both jobs: a candidate must be below it and closer
  // than the best so far. With information=0.0 and question=5.0 the answer is information; if all
  // are 2.5 or more it stays "unknown".
  double bestDistance = kSameIcon;
  scores->clear();
  for (const Candidate& c : kCandidates) {
    // System icons loaded with a null instance are shared, so they are not destroyed here.
    HICON icon = c.id ? LoadIconW(nullptr, c.id) : nullptr;
    double d = Distance(shown, Render(icon, background, shown.width, shown.height));
    char line[48];
    snprintf(line, sizeof line, "%s%s=%.1f", scores->empty() ? "" : " ", c.name, d);
    scores->append(line);
    if (d < bestDistance) {
      bestDistance = d;
      best = c.name;
    }
  }
  return best;
}

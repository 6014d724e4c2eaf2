// Reads the icon Windows shows for a program file, the way Explorer gets it (ExtractIconEx, the
// first icon group, large size), and prints its size and the colour of its centre pixel as one
// JSON line: {"width":32,"height":32,"centre":"#dc1e1e"}. Exit code 1 when the file has no icon.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#include <stdio.h>

#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: wine-icon-probe PROGRAM.exe\n");
    return 2;
  }
  HICON large = nullptr;
  if (ExtractIconExA(argv[1], 0, &large, nullptr, 1) != 1 || large == nullptr) {
    printf("{\"icon\":null}\n");
    return 1;
  }
  ICONINFO info;
  BITMAP bitmap;
  if (!GetIconInfo(large, &info) || info.hbmColor == nullptr ||
      GetObjectA(info.hbmColor, sizeof bitmap, &bitmap) != sizeof bitmap) {
    printf("{\"icon\":\"unreadable\"}\n");
    return 1;
  }
  const int width = bitmap.bmWidth, height = bitmap.bmHeight;
  BITMAPINFO request = {};
  request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  request.bmiHeader.biWidth = width;
  request.bmiHeader.biHeight = -height;  // top row first
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  std::vector<DWORD> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  HDC screen = GetDC(nullptr);
  const int rows =
      GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(height), pixels.data(), &request, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != height) {
    printf("{\"icon\":\"unreadable\"}\n");
    return 1;
  }
  const DWORD centre = pixels[static_cast<size_t>(height / 2) * static_cast<size_t>(width) + width / 2];
  printf("{\"width\":%d,\"height\":%d,\"centre\":\"#%02x%02x%02x\"}\n", width, height,
         static_cast<unsigned>((centre >> 16) & 0xFF), static_cast<unsigned>((centre >> 8) & 0xFF),
         static_cast<unsigned>(centre & 0xFF));
  return 0;
}

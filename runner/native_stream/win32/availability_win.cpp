// The Windows availability rule: the NVENC runtime library loads, else Media Foundation lists
// a hardware H.264 encoder that takes NV12.
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>

#include "availability.h"
#include "win32/media_foundation_win.h"

namespace orvan {

bool EnsureMediaFoundationStarted() {
  // Started once per process; the first outcome stands for every later caller.
  static const bool started = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
  return started;
}

bool HasMfHardwareEncoder() {
  if (!EnsureMediaFoundationStarted()) return false;
  MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_NV12};
  MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  HRESULT hr =
      MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER,
                &input, &output, &activates, &count);
  if (FAILED(hr)) return false;
  for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
  CoTaskMemFree(activates);
  return count > 0;
}

bool IsNativeVideoAvailable() {
  HMODULE nvenc = LoadLibraryW(L"nvEncodeAPI64.dll");
  if (nvenc != nullptr) {
    FreeLibrary(nvenc);
    return true;
  }
  return HasMfHardwareEncoder();
}

}  // namespace orvan

// The WebView2 SDK as the Windows window shell will use it: its header compiled under the
// project's warnings through the mingw shim, the interface identifiers it defines linked in, and
// its loader DLL loaded the way the program loads it (LoadLibraryW + GetProcAddress, since the
// static loader library is for MSVC only).
#include <gtest/gtest.h>
#include <windows.h>

#include <WebView2.h>

namespace {

using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, LPWSTR* version);

TEST(WebView2Sdk, DeclaresEveryInterfaceVersionTheWindowShellNeeds) {
  // Downloads, credential prompts, certificate errors, external schemes, resource filters by
  // source kind, and the engine's find with its options and the per-key accelerator switch: each
  // is a newer interface the SDK must declare, each with its own identifier.
  const IID* needed[] = {&IID_ICoreWebView2,
                         &IID_ICoreWebView2_4,
                         &IID_ICoreWebView2_10,
                         &IID_ICoreWebView2_14,
                         &IID_ICoreWebView2_18,
                         &IID_ICoreWebView2_22,
                         &IID_ICoreWebView2_28,
                         &IID_ICoreWebView2Find,
                         &IID_ICoreWebView2Environment15,
                         &IID_ICoreWebView2AcceleratorKeyPressedEventArgs2};
  for (std::size_t i = 0; i < std::size(needed); ++i) {
    for (std::size_t j = i + 1; j < std::size(needed); ++j) {
      EXPECT_FALSE(IsEqualIID(*needed[i], *needed[j])) << i << " and " << j;
    }
  }
}

TEST(WebView2Sdk, TheLoaderLoadsAndReportsAMissingRuntimeAsAnError) {
  HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
  ASSERT_NE(loader, nullptr) << "WebView2Loader.dll beside the test program: " << GetLastError();
  EXPECT_NE(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions"), nullptr);
  auto getVersion = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
      GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  ASSERT_NE(getVersion, nullptr);
  // No WebView2 runtime is installed here (none runs under Wine): the program's missing-runtime
  // path starts from this answer.
  LPWSTR version = nullptr;
  const HRESULT result = getVersion(nullptr, &version);
  EXPECT_TRUE(FAILED(result) || version == nullptr) << std::hex << result;
  if (version != nullptr) {
    CoTaskMemFree(version);
  }
  FreeLibrary(loader);
}

}  // namespace

// Pictures through the Windows Imaging Component.
#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <string>

#include "platform/pictures.hpp"
#include "platform/windows/wide.hpp"

namespace platform::pictures {
namespace {

// An interface pointer released when it goes.
template <class T>
class Com {
public:
    Com() = default;
    ~Com() {
        if (p_) p_->Release();
    }
    // A copy would release the same pointer twice.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    // For calls that hand back an interface. It does not release a pointer already held, so fill
    // each object once.
    T** out() { return &p_; }

private:
    T* p_ = nullptr;
};

// COM on this thread for the length of one decode. A thread that already has its apartment keeps it
// (the UI thread's single-threaded one included): only a call that joined leaves.
class ComForThisThread {
public:
    // S_FALSE, for a thread already in this kind of apartment, counts as success and needs its
    // CoUninitialize too. A thread in the other kind gets an error, and then nothing is owed.
    ComForThisThread() : joined_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComForThisThread() {
        if (joined_) ::CoUninitialize();
    }
    ComForThisThread(const ComForThisThread&) = delete;
    ComForThisThread& operator=(const ComForThisThread&) = delete;

private:
    bool joined_;
};

// "<step>: <the system's text> (0x...)" of a failed call.
std::string failure(const char* step, HRESULT hr) {
    // The system allocates the text, which LocalFree gives back. For a code it has no text for,
    // the pointer stays null and n is 0, leaving only the step and the number.
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", n);
    if (text) ::LocalFree(text);
    // System messages end in a line break, which would split the line before the code.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    char code[16];
    // E_INVALIDARG gives 0x80070057: ten characters and the end, which fit in 16.
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
    std::string out = step;
    out += ": ";
    if (!message.empty()) out += windows::from_wide(message) + " ";
    out += "(";
    out += code;
    out += ")";
    return out;
}

} // namespace

// Goes from the bytes through a stream, a decoder and one frame to a converter that yields RGBA.
// On failure only *error is written. With too many pixels only the width and height in *out are
// set, and *error is left as it was. *out gets its pixels only after the last step has succeeded.
Outcome decode(std::string_view bytes, std::uint64_t max_pixels, Decoded* out, std::string* error) {
    auto failed = [&](const char* step, HRESULT hr) {
        *error = failure(step, hr);
        return Outcome::failed;
    };
    // The stream takes its length as a DWORD, so a larger size would be cut short by the cast.
    if (bytes.size() > MAXDWORD) return failed("the picture file is too large", E_INVALIDARG);
    // Declared before the interface pointers, so it is destroyed after them: they must be released
    // before COM is left.
    ComForThisThread com;
    Com<IWICImagingFactory> factory;
    HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory.out()));
    if (FAILED(hr)) return failed("the Windows Imaging Component cannot start", hr);
    Com<IWICStream> stream;
    if (FAILED(hr = factory->CreateStream(stream.out()))) return failed("cannot make a picture stream", hr);
    // The stream reads straight from the caller's memory without a copy, so the bytes must stay in
    // place until the decode ends. It only reads them, which is why const can be cast away.
    if (FAILED(hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                                 static_cast<DWORD>(bytes.size()))))
        return failed("cannot make a picture stream", hr);
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                     decoder.out())))
        return failed("cannot read the picture", hr);
    UINT frames = 0;
    if (FAILED(hr = decoder->GetFrameCount(&frames))) return failed("cannot read the picture", hr);
    if (frames == 0) return failed("the picture holds no frame", WINCODEC_ERR_FRAMEMISSING);
    GUID container{};
    if (FAILED(hr = decoder->GetContainerFormat(&container))) return failed("cannot read the picture", hr);
    // An icon gives its largest entry; every other picture its first frame (page).
    UINT chosen = 0;
    if (IsEqualGUID(container, GUID_ContainerFormatIco)) {
        unsigned long long best_area = 0;
        for (UINT i = 0; i < frames; ++i) {
            // Made anew for each entry, so the one before is released first.
            Com<IWICBitmapFrameDecode> entry;
            UINT w = 0, h = 0;
            if (FAILED(hr = decoder->GetFrame(i, entry.out())) || FAILED(hr = entry->GetSize(&w, &h)))
                return failed("cannot read the icon's entries", hr);
            unsigned long long area = static_cast<unsigned long long>(w) * h;
            // Entries of 16x16, 48x48 and 32x32 have areas 256, 2304 and 1024, so index 1 is
            // chosen. Of equal areas the first stays.
            if (area > best_area) best_area = area, chosen = i;
        }
    }
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(hr = decoder->GetFrame(chosen, frame.out()))) return failed("cannot read the picture", hr);
    UINT width = 0, height = 0;
    if (FAILED(hr = frame->GetSize(&width, &height))) return failed("cannot read the picture's size", hr);
    // Checked before the pixel buffer is allocated, so a small file that claims a huge size costs
    // no such memory. The product is taken in 64 bits: 70,000 x 70,000 is 4,900,000,000, which 32
    // bits cannot hold.
    if (static_cast<std::uint64_t>(width) * height > max_pixels) {
        out->width = static_cast<int>(width);
        out->height = static_cast<int>(height);
        return Outcome::too_many_pixels;
    }
    // A zero side makes the product 0, which passes any limit above, so it is caught here.
    if (width == 0 || height == 0) return failed("the picture has no pixels", WINCODEC_ERR_BADIMAGE);
    Com<IWICFormatConverter> converter;
    if (FAILED(hr = factory->CreateFormatConverter(converter.out()))) return failed("cannot convert the picture", hr);
    // Whatever the frame's own format, the result is four bytes a pixel in the order R, G, B, A,
    // with alpha not multiplied in.
    if (FAILED(hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                          WICBitmapPaletteTypeCustom)))
        return failed("cannot convert the picture to RGBA", hr);
    // Rows follow each other without padding: 640x480 gives a stride of 2560 and a buffer of
    // 1,228,800 bytes.
    const UINT stride = width * 4;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(stride) * height);
    if (FAILED(hr = converter->CopyPixels(nullptr, stride, static_cast<UINT>(rgba.size()), rgba.data())))
        return failed("cannot decode the picture", hr);
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->rgba = std::move(rgba);
    return Outcome::decoded;
}

} // namespace platform::pictures

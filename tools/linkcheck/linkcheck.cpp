// Proves that every third-party library the program uses is installed and links: it calls one
// harmless function of each and prints the versions. Built and run by the test suite.
#include <GLFW/glfw3.h>
#include <curl/curl.h>
#include <fftw3.h>
#include <fmt/core.h>
#include <gtk/gtk.h>
#include <hdf5.h>
#include <imgui.h>
#include <libudev.h>
#include <libusb-1.0/libusb.h>
#include <matio.h>
#include <openssl/sha.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <execution>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <rapidfuzz/fuzz.hpp>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// A failed check is only counted, so the checks after it still run and print their line; any
// failure turns the exit status into 1.
int main()
{
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        fmt::print("{:<12} {}\n", what, ok ? "ok" : "FAILED");
        if (!ok)
            ++failures;
    };

    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    check(ctx != nullptr, "imgui");
    ImGui::DestroyContext(ctx);

    check(glfwGetVersionString() != nullptr, "glfw");
    check(nlohmann::json::parse(R"({"a":1})")["a"] == 1, "json");
    check(curl_version() != nullptr, "curl");

    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, digest);
    // The SHA-256 digest of "abc" starts with ba 78 16 bf, so the first byte already tells a real
    // result.
    check(digest[0] == 0xba, "openssl");

    unsigned char packed[64];
    // Goes in as the buffer's capacity and comes back as the compressed size, so it must be set
    // before the call.
    uLongf packedLen = sizeof packed;
    check(compress2(packed, &packedLen, reinterpret_cast<const Bytef*>("zlib"), 4, 6) == Z_OK, "zlib");

    unsigned maj = 0, min = 0, rel = 0;
    check(H5get_libversion(&maj, &min, &rel) >= 0, "hdf5");

    std::vector<int> v{3, 1, 2};
    // With libstdc++ the parallel policies run on TBB, which is why a sort stands for that
    // library.
    std::sort(std::execution::par_unseq, v.begin(), v.end());
    check(v.front() == 1, "tbb");

    // Two of the six letters have no partner, which gives a ratio of about 66.7.
    check(rapidfuzz::fuzz::ratio(std::string("abc"), std::string("abd")) > 50.0, "rapidfuzz");
    check(avformat_version() > 0 && avcodec_version() > 0 && avutil_version() > 0 && swscale_version() > 0 &&
              swresample_version() > 0,
          "ffmpeg");

    float* in = fftwf_alloc_real(8);
    // A real transform of 8 samples yields 8 / 2 + 1 = 5 complex values.
    fftwf_complex* out = fftwf_alloc_complex(5);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(8, in, out, FFTW_ESTIMATE);
    check(plan != nullptr, "fftw3f");
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);

    int mv[3] = {0, 0, 0};
    Mat_GetLibraryVersion(&mv[0], &mv[1], &mv[2]);
    check(mv[0] > 0 || mv[1] > 0, "matio");

    libusb_context* usb = nullptr;
    // No USB bus in a container is fine: the library linked and answered.
    int rc = libusb_init(&usb);
    check(rc == 0 || rc == LIBUSB_ERROR_OTHER || rc == LIBUSB_ERROR_ACCESS, "libusb");
    // Only a successful init leaves a context to release.
    if (rc == 0)
        libusb_exit(usb);

    udev* u = udev_new();
    check(u != nullptr, "udev");
    if (u)
        udev_unref(u);

    // GTK answers null when the version is compatible and a message otherwise, so null is the
    // pass.
    check(gtk_check_version(3, 0, 0) == nullptr, "gtk3");
    int w = 0, h = 0, n = 0;
    // The digest computed above serves as bytes that are no image, so 0 is the expected answer.
    check(stbi_info_from_memory(digest, sizeof digest, &w, &h, &n) == 0, "stb");
    check(!cv::getVersionString().empty(), "opencv");

    return failures == 0 ? 0 : 1;
}

/*
 * Brings the application shell up, runs its frame loop and takes it down again. run opens the
 * window, creates the contexts, starts USB hot-plug handling and loops until the window closes or
 * a turn asks to stop, after which shutDown saves and closes the panels. The destructor repeats
 * the USB and panel steps and then frees the menu, the controller and the graphics. Flags and null
 * pointers record what was started, so teardown also works after a failed start or without a
 * window.
 */
#include "KelmGUI.h"

#include "Menu.h"
#include "Widget.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <dock/Dock.h>
#include <imnodes.h>
#include <implot.h>
#include <libusb-1.0/libusb.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

const char* windowTitle = "KELM2";

KelmGUI::KelmGUI() : KelmGUI(makeController()) {}

KelmGUI::KelmGUI(KelmController* ownedController) : controller(ownedController)
{
    menu = new Menu(controller, this);
    initializeShortcuts();
    initializeColorSchemes();
}

// After a normal run the first two steps find nothing left to do, since stopUSB clears its context
// and closeAllWidgets empties the list.
KelmGUI::~KelmGUI()
{
    // Reached without shutDown when run threw: panels still go before the controller, so no panel thread
    // (cyclic sender, video, audio) outlives what it reads.
    stopUSB();
    closeAllWidgets();
    delete menu;
    menu = nullptr;
    deleteController();
    releaseGraphics();
}

void KelmGUI::run()
{
    init();
    if (!window)
        throw std::runtime_error(std::string("Cannot open the main window \"") + windowTitle +
                                 "\": no display or no OpenGL context");
    showSplash();
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    createContexts();
    glfwShowWindow(window);
    resetTimeSinceLastInput();
    startUSB();
    installCloseCallback();
    while (!glfwWindowShouldClose(window)) {
        if (!loopTurn())
            break;
    }
    shutDown();
}

// A second call returns early. Dear ImGui's context comes first, because the configuration, the
// back ends and the colours set below all work on it.
void KelmGUI::createContexts()
{
    if (contextsCreated)
        return;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    Dock::CreateContext();
    ImPlot::CreateContext();
    ImNodes::CreateContext();
    contextsCreated = true;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | static_cast<int>(Dock::ImGuiConfigFlags_DockingEnable);
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    io.IniFilename = nullptr; // the workspace saves and loads the layout
    if (window) {
        ImGui_ImplGlfw_InitForOpenGL(window, true);
        glfwBackendStarted = true;
        ImGui_ImplOpenGL3_Init("#version 130");
        openGLBackendStarted = true;
    }
    setColorLayout(colorLayout);
    applyStyle();
}

void KelmGUI::applyStyle()
{
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 5.0f;
    style.ChildRounding = 5.0f;
    style.PopupRounding = 3.0f;
    style.FrameRounding = 5.0f;
    style.ScrollbarRounding = 12.0f;
    style.GrabRounding = 2.0f;
    style.TabRounding = 5.0f;
    Dock::GetStyle().DockingSeparatorSize = 0.0f;
}

namespace {

int LIBUSB_CALL hotplug_callback_wrapper(libusb_context*, libusb_device*, libusb_hotplug_event, void* userData)
{
    if (auto* gui = static_cast<KelmGUI*>(userData))
        gui->onUSBHotplug();
    return 0; // stay registered
}

} // namespace

void KelmGUI::startUSB()
{
    // The pointer is reset before throwing so that stopUSB, called from the destructor, does not
    // close a context that was never opened.
    if (libusb_init(&usbContext) != 0) {
        usbContext = nullptr;
        throw std::runtime_error("Failed to initialize libusb");
    }
    const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    // The enumerate flag also reports devices already plugged in, so onUSBHotplug can run before
    // this call returns. A failed registration is only recorded, and the program goes on without
    // hot-plug events.
    usbHotplugRegistered = libusb_hotplug_register_callback(
                               usbContext, static_cast<libusb_hotplug_event>(events), LIBUSB_HOTPLUG_ENUMERATE,
                               LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                               hotplug_callback_wrapper, this, &usbHotplugHandle) == LIBUSB_SUCCESS;
}

// The callback is removed while its context still exists. Clearing the pointer makes a repeated
// call do nothing.
void KelmGUI::stopUSB()
{
    if (!usbContext)
        return;
    if (usbHotplugRegistered)
        libusb_hotplug_deregister_callback(usbContext, usbHotplugHandle);
    usbHotplugRegistered = false;
    libusb_exit(usbContext);
    usbContext = nullptr;
}

// The workspace is saved before the panels are closed, because closing empties the list of panels.
void KelmGUI::shutDown()
{
    if (shutDownDone)
        return;
    shutDownDone = true;
    stopUSB();
    if (isAutosaving)
        workspaceSave(workspaceName);
    closeAllWidgets();
}

// Waiting panels join the list first so that they are deleted too. Each goes in at the front: A
// then B waiting before C gives B, A, C.
void KelmGUI::closeAllWidgets()
{
    for (Widget* w : pendingFront)
        widgets.insert(widgets.begin(), w);
    pendingFront.clear();
    for (Widget* w : widgets) {
        w->setOpen(false);
        w->cleanupBeforeClosing();
        delete w;
    }
    widgets.clear();
}

// The back ends shut down while Dear ImGui's context and the window's OpenGL context still exist,
// because they release resources in both.
void KelmGUI::releaseGraphics()
{
    if (openGLBackendStarted)
        ImGui_ImplOpenGL3_Shutdown();
    if (glfwBackendStarted)
        ImGui_ImplGlfw_Shutdown();
    openGLBackendStarted = glfwBackendStarted = false;
    if (contextsCreated) {
        ImPlot::DestroyContext();
        ImGui::DestroyContext();
        // Last, after Dear ImGui's: the node context frees only its own memory.
        ImNodes::DestroyContext();
        contextsCreated = false;
    }
    if (window)
        glfwDestroyWindow(window);
    window = nullptr;
    if (glfwStarted)
        glfwTerminate();
    glfwStarted = false;
}

// Native open-file dialog on GTK 3's file chooser.
//
// The calls mirror the small C-style interface the shell expects: initialise once, open a dialog with a
// list of filters, free the returned path, shut down. Paths are UTF-8 and allocated with malloc.
//
// GTK is started with gtk_disable_setlocale(), so opening a dialog never changes the process's locale
// (the live CSV recorder formats numbers in the "C" locale). Without a display every call that needs GTK
// returns NFD_ERROR and NFD_GetError() says why.
#pragma once

#include <cstddef>

typedef char nfdnchar_t;
typedef unsigned int nfdfiltersize_t;

// One filter: a display name and a list of extensions without dots, parted by commas or semicolons ("csv,gz").
struct nfdnfilteritem_t {
    const nfdnchar_t* name;
    const nfdnchar_t* extensions;
};

enum nfdresult_t { NFD_ERROR = 0, NFD_OKAY = 1, NFD_CANCEL = 2 };

// Starts GTK (once per process; later calls return NFD_OKAY at once). NFD_ERROR without a display.
nfdresult_t NFD_Init();
// Lets the dialogs go; GTK itself cannot be stopped and stays initialised.
void NFD_Quit();

// Modal open-file dialog. On NFD_OKAY *outPath holds the chosen file (free it with NFD_FreePathN); on
// NFD_CANCEL and NFD_ERROR *outPath is left as it was. defaultPath may be null.
nfdresult_t NFD_OpenDialogN(nfdnchar_t** outPath, const nfdnfilteritem_t* filterList, nfdfiltersize_t filterCount,
                            const nfdnchar_t* defaultPath);
void NFD_FreePathN(nfdnchar_t* path);

// Text of the last error, or null when the last call succeeded.
const char* NFD_GetError();
void NFD_ClearError();

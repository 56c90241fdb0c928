// "ListGallery": one page of list widgets at a time on both displays, driven by the encoder (Up,
// Down) and Ok as the widgets take them; Back goes to the next page when no widget takes it, and
// ends the application after the last page. Debug table.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ListGalleryPageMenus = 0, /**< menu on the front, submenu on the back */
    ListGalleryPageItemList = 1, /**< variable item list on both */
    ListGalleryPageSettings = 2, /**< settings menu on both */
    ListGalleryPageDialog = 3, /**< dialog on the front, navigation bar and dialog on the back */
    ListGalleryPageCount = 4,
} ListGalleryPage;

int32_t list_gallery_app(void* args);

#ifdef __cplusplus
}
#endif

/*
 * Fills a class registry with the store's classes, the picture view, the navigator and the main
 * window's own class.
 */
#include "app/Classes.h"

#include "app/MainWindow.h"
#include "store/StoreClasses.h"
#include "view/DBImage.h"
#include "view/DBNavigator.h"

namespace blobview {

void registerClasses(TClassRegistry& registry) {
    registerStoreClasses(registry);
    registry.add(TDBImage::classInfo());
    registry.add(TDBNavigator::classInfo());
    registry.add(TForm1::classInfo());
}

} // namespace blobview

#pragma once

namespace blobview {

class TDBImage;
class TForm;

/// The picture keys of a window with a picture view: + and - zoom in and out about the pointer
/// (about the view's centre when the pointer is elsewhere), 0 fits the picture, 1 shows it at
/// actual size, F11 turns full screen on and off and Escape leaves it; Ctrl+C copies the
/// picture (see pictureMimeData) and Ctrl+I shows what is known about it.
void addViewKeys(TForm& window, TDBImage& view);

} // namespace blobview

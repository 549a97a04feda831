#pragma once

namespace blobview {

class TDBNavigator;
class TForm;

/// The record keys of a window with a navigator: Left and Page Up press Prior, Right and Page
/// Down press Next, Home presses First, End presses Last and Delete presses Delete. A key
/// presses the button itself, so it does exactly what a click on it does (its confirmation,
/// its errors, the enabling that follows); a disabled or hidden button does nothing. The keys
/// work wherever the focus is in the window; the buttons still take no focus.
void addRecordKeys(TForm& window, TDBNavigator& navigator);

} // namespace blobview

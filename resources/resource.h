// Resource IDs of kestrava.exe, shared by its resource script, its code and
// its tests. Plain #defines, as windres reads this file too.
#ifndef KESTRAVA_RESOURCE_H
#define KESTRAVA_RESOURCE_H

// The program's icon: window, tray and About dialog.
#define IDI_APP 101
// Third-party notices (RCDATA), shown by the About dialog.
#define IDR_NOTICES 200

// The About dialog and its controls.
#define IDD_ABOUT 301
#define IDC_ABOUT_ICON 3101
#define IDC_ABOUT_TITLE 3102
#define IDC_ABOUT_VERSION 3103
#define IDC_ABOUT_NOTICES 3104
#define IDC_ABOUT_CLOSE 3105
#define IDC_ABOUT_NOTICES_LABEL 3106

#endif

// Control ids of the UI driver's test dialog (fixture_dialog.rc and
// fixture_dialog.cpp; ui_driver_test.py uses the same numbers).
#pragma once

#define IDD_FIXTURE 100
#define IDC_COUNT 1001
#define IDC_CLICKS 1002
#define IDC_OPTION 1003
#define IDC_INPUT 1004
#define IDC_ECHO 1005
#define IDC_ASK 1006
#define IDC_ANSWER 1007
#define IDC_OPEN 1008
#define IDC_FILE 1009
#define IDC_DISABLED 1010
#define IDC_HIDDEN 1011
#define IDC_ERROR 1012
#define IDC_ESCAPES 1013
#define IDC_SLOW 1014
#define IDC_SLOW_DONE 1015

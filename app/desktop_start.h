#pragma once

#include <QApplication>

#include <memory>

//! The application on the desktop's display. Where Qt can open no display (no compositor or X
//! server reached, or the platform plugin for it missing), Qt would abort; instead the process
//! ends here with one sentence on standard error that says what was tried, and status 1. Qt's
//! own messages from the attempt are held back and written only once a display has opened.
//! `argc` must outlive the application.
std::unique_ptr<QApplication> startOnTheDesktopsDisplay(int& argc, char** argv);

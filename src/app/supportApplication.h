#pragma once

#include "app/baseApplication.h"

#include <memory>

class SupportMainWindow;

// The program's application object: builds the main window, starts loading
// once the event loop runs, and offers the support report.
class SupportApplication : public BaseApplication
{
public:
    SupportApplication(int& argc, char** argv);
    ~SupportApplication() override;

    void start();
    void beginLoading();
    void copyReport();
    void emailReport();
    void saveReport();

    SupportMainWindow* mainWindow() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

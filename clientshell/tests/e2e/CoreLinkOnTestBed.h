// What an in-process end-to-end suite of the front end stands on: the test bed's web API, a
// private folder for the deployment file and the user's data, Qt's TLS peers trusting the test
// CA, and CoreLink started through the wrapper. A suite makes one in SetUpTestSuite and deletes
// it in TearDownTestSuite, which closes CoreLink once the workers have ended.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/Workers.h"
#include "platform/DataFolder.h"
#include "testbed/WebApi.h"

class CoreLinkOnTestBed {
  public:
    // `more` adds to the deployment what other peers of the suite need, once the API has started.
    explicit CoreLinkOnTestBed(std::function<void(testbed::WebApi&, testbed::DeploymentOptions&)> more = {}) {
        api.Start();
        testbed::DeploymentOptions options;
        if (more) more(api, options);
        const std::string deployment = api.WriteDeploymentFile(folder.filePath("deploy").toStdString(), options);
        qputenv("OV_DEPLOYMENT", QByteArray::fromStdString(deployment));
        platform::SetRoamingAppDataFolderForTesting(folder.filePath("data").toStdString());
        // The programs CoreLink starts find the user's data there too. Set before CoreLink's
        // threads start: they read the environment, which a later change would race.
        qputenv("XDG_DATA_HOME", folder.filePath("data").toLocal8Bit());
        QDir().mkpath(cacheFolderPath());
        installTlsDefaults(Deployment::current());
        started = APIWrapper::instance()->init();
    }
    ~CoreLinkOnTestBed() {
        joinWorkers();
        if (started) APIWrapper::instance()->CloseCoreLink();
        api.Stop();
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
    }
    CoreLinkOnTestBed(const CoreLinkOnTestBed&) = delete;
    CoreLinkOnTestBed& operator=(const CoreLinkOnTestBed&) = delete;

    // Signs the test bed's default user in with the password, off the GUI thread as the
    // screens do; whether it worked.
    bool signIn() {
        WorkerResult record;
        std::thread([&] {
            APIWrapper::instance()->LoginApp(testbed::kDefaultUser, testbed::kDefaultPassword, &record);
        }).join();
        return record.result == 0;
    }

    QTemporaryDir folder;
    testbed::WebApi api;
    bool started = false;
};

/*
 * Hands the process's environment setup to the ambient player first, then to the
 * software-rendering check.
 */
#include "processenvironment.h"

#include "ambientplayer.h"
#include "appidentity.h"
#include "softwaregl.h"

namespace ProcessEnvironment {

void prepare(int argc, char **argv)
{
    // The names are passed in because no QApplication exists yet to supply them.
    AmbientPlayer::prepareEnvironment(QString::fromLatin1(AppIdentity::applicationName), QString(),
                                      QString::fromLatin1(AppIdentity::applicationId));
    SoftwareGl::prepareBeforeApplication(argc, argv);
}

} // namespace ProcessEnvironment

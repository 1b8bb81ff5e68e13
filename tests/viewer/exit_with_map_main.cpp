// Starts the window as the program does, shows a map with tiles in the cache, closes the window
// and leaves main: the statics then go in the order the program's own exit takes. Under the
// sanitizer build any use of a destroyed object is reported and fails the run.
#include <QTimer>
#include <cstdio>

#include "mapcanvas/tile_hooks.h"
#include "mapserver/map_server.h"
#include "viewer/application.h"
#include "viewer/form1.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MAP\n", argv[0]);
        return 2;
    }
    MapCanvas::Initialize();
    MapServer::Initialize();
    TApplication app(argc, argv);
    TForm1 form;
    Form1 = &form;
    form.show();
    QTimer::singleShot(0, &form, [&form, name = std::string(argv[1])] {
        form.OpenChosenFile(name);
        form.FaCa->SetOrigin({300, 400});
        form.FaCa->grab();  // paints off screen even before the window is exposed
        form.close();
    });
    const int status = app.exec();
    Form1 = nullptr;
    if (MapServer::MapLevel == 0) {
        std::fprintf(stderr, "%s: the map did not open\n", argv[1]);
        return 1;
    }
    return status;
}

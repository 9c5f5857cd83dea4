// Builds a ZIP archive: kit_zip OUT.zip FILE[=NAME-IN-ARCHIVE]...
#include <zip.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kit_zip OUT.zip FILE[=NAME]...\n");
        return 2;
    }
    // Any existing OUT.zip is deleted and the new one is opened with truncation, so the archive
    // holds only the listed files.
    std::remove(argv[1]);
    int err = 0;
    zip_t* z = zip_open(argv[1], ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        std::fprintf(stderr, "kit_zip: cannot create %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        const auto eq = arg.find('=');
        const std::string file = arg.substr(0, eq);
        // Without '=' the last path component is used ("a/b/x.sql" gives "x.sql"), or the whole
        // name if there is no '/'. Otherwise the text after the first '=' is used.
        std::string name = eq == std::string::npos ? file.substr(file.find_last_of('/') + 1) : arg.substr(eq + 1);
        zip_source_t* src = zip_source_file(z, file.c_str(), 0, -1);
        // ZIP_FL_OVERWRITE lets a later argument with the same archive name replace the earlier
        // entry.
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            std::fprintf(stderr, "kit_zip: cannot add %s: %s\n", file.c_str(), zip_strerror(z));
            zip_source_free(src);
            // The archive is discarded, so a failed run leaves no half-written OUT.zip.
            zip_discard(z);
            return 1;
        }
    }
    // libzip reads the added files and writes the archive here, so read errors also surface at
    // this point.
    if (zip_close(z) < 0) {
        std::fprintf(stderr, "kit_zip: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

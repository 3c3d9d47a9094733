#include "ThirdPartyLicenses.h"

#include <Foundation/Uuid.h>

#include <OrvalenFoundation/BuildStamp.h>
#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <algorithm>

namespace orvalen::consolepages {

namespace {

struct Entry {
    DependencyCategory category;
    const char* name;
    const char* version;
    const char* license;
    const char* noticeFile;  // below <resources>/licenses
    const char* author;
    const char* url;
    const char* libraries;  // the libraries its notice covers, as a link line names them, by spaces
};

// In the order the page lists them, each category's entries together.
// Not constexpr: mlx is credited at the version the build links, which the build writes.
const Entry kEntries[] = {
    {DependencyCategory::native, "Qt 6 (base)", "6.4.2", "LGPL-3.0-only", "qt6-base.txt", "The Qt Company",
     "https://www.qt.io", "libQt6Core libQt6Gui libQt6Widgets libQt6DBus"},
    {DependencyCategory::native, "mlx", linkedMlxVersion(), "MIT", "mlx.txt", "Apple Inc.",
     "https://github.com/ml-explore/mlx", "libmlx"},
    {DependencyCategory::native, "OpenBLAS", "0.3.21", "BSD-3-Clause", "openblas.txt",
     "Zhang Xianyi and the OpenBLAS contributors", "https://www.openblas.net", "libopenblas"},
    {DependencyCategory::native, "cmark-gfm", "0.29.0", "BSD-2-Clause", "cmark-gfm.txt",
     "John MacFarlane and GitHub, Inc.", "https://github.com/github/cmark-gfm",
     "libcmark-gfm libcmark-gfm-extensions"},
    {DependencyCategory::native, "nlohmann-json", "3.11.2", "MIT", "nlohmann-json.txt", "Niels Lohmann",
     "https://github.com/nlohmann/json", ""},
    {DependencyCategory::native, "Asio (standalone)", "1.22.1", "BSL-1.0", "asio.txt",
     "Christopher M. Kohlhoff", "https://think-async.com/Asio/", ""},
    // The managed Python and the packages of its wheelhouse, at their pinned versions.
    {DependencyCategory::python, "Python (python-build-standalone)", "3.12.16", "PSF-2.0",
     "python-standalone.txt", "Python Software Foundation; built by Astral",
     "https://github.com/astral-sh/python-build-standalone", ""},
    {DependencyCategory::python, "mlx-vlm", "0.7.12", "MIT", "python-mlx-vlm.txt", "Prince Canuma",
     "https://github.com/Blaizzy/mlx-vlm", ""},
    {DependencyCategory::python, "mlx", "0.32.4", "MIT", "mlx.txt", "MLX Contributors",
     "https://github.com/ml-explore/mlx", ""},
    {DependencyCategory::python, "mlx-lm", "0.32.2", "MIT", "python-mlx-lm.txt", "MLX Contributors",
     "https://github.com/ml-explore/mlx-lm", ""},
    {DependencyCategory::python, "mlx-cpu", "0.32.4", "MIT", "python-mlx-cpu.txt", "MLX Contributors",
     "https://github.com/ml-explore/mlx", ""},
    {DependencyCategory::python, "transformers", "5.27.1", "Apache-2.0", "python-transformers.txt",
     "The Hugging Face team", "https://github.com/huggingface/transformers", ""},
    {DependencyCategory::python, "pillow", "13.0.0", "MIT-CMU", "python-pillow.txt", "Jeffrey 'Alex' Clark",
     "https://python-pillow.org", ""},
    {DependencyCategory::python, "numpy", "2.4.6", "BSD-3-Clause AND 0BSD AND MIT AND Zlib AND CC0-1.0",
     "python-numpy.txt", "Travis E. Oliphant et al.", "https://numpy.org", ""},
    {DependencyCategory::python, "requests", "2.34.2", "Apache-2.0", "python-requests.txt", "Kenneth Reitz",
     "https://github.com/psf/requests", ""},
    {DependencyCategory::python, "annotated-doc", "0.0.7", "MIT", "python-annotated-doc.txt",
     "Sebasti\u00E1n Ram\u00EDrez", "https://github.com/fastapi/annotated-doc", ""},
    {DependencyCategory::python, "annotated-types", "0.8.0", "MIT", "python-annotated-types.txt",
     "Adrian Garcia Badaracco, Samuel Colvin, Zac Hatfield-Dodds",
     "https://github.com/annotated-types/annotated-types", ""},
    {DependencyCategory::python, "anyio", "4.16.0", "MIT", "python-anyio.txt", "Alex Gr\u00F6nholm",
     "https://github.com/agronholm/anyio", ""},
    {DependencyCategory::python, "certifi", "2026.10.19.post1", "MPL-2.0", "python-certifi.txt",
     "Kenneth Reitz", "https://github.com/certifi/python-certifi", ""},
    {DependencyCategory::python, "charset-normalizer", "3.5.3", "MIT", "python-charset-normalizer.txt",
     "Ahmed R. TAHRI", "https://github.com/jawah/charset_normalizer", ""},
    {DependencyCategory::python, "click", "8.5.1", "BSD-3-Clause", "python-click.txt", "Pallets",
     "https://github.com/pallets/click/", ""},
    {DependencyCategory::python, "filelock", "4.6.1", "MIT", "python-filelock.txt", "Bern\u00E1t G\u00E1bor",
     "https://github.com/tox-dev/filelock", ""},
    {DependencyCategory::python, "fsspec", "2026.9.0", "BSD-3-Clause", "python-fsspec.txt", "Martin Durant",
     "https://github.com/fsspec/filesystem_spec", ""},
    {DependencyCategory::python, "h11", "0.16.0", "MIT", "python-h11.txt", "Nathaniel J. Smith",
     "https://github.com/python-hyper/h11", ""},
    {DependencyCategory::python, "hf-xet", "1.8.2", "Apache-2.0", "python-hf-xet.txt",
     "Rajat Arya, Jared Sulzdorf and others", "https://github.com/huggingface/xet-core", ""},
    {DependencyCategory::python, "httpcore2", "2.18.1", "BSD-3-Clause", "python-httpcore2.txt",
     "Tom Christie", "https://github.com/pydantic/httpx2", ""},
    {DependencyCategory::python, "httpx2", "2.18.1", "BSD-3-Clause", "python-httpx2.txt", "Tom Christie",
     "https://github.com/pydantic/httpx2", ""},
    {DependencyCategory::python, "huggingface_hub", "2.7.0", "Apache-2.0", "python-huggingface-hub.txt",
     "Hugging Face, Inc.", "https://github.com/huggingface/huggingface_hub", ""},
    {DependencyCategory::python, "idna", "3.22", "BSD-3-Clause", "python-idna.txt", "Kim Davies",
     "https://github.com/kjd/idna", ""},
    {DependencyCategory::python, "Jinja2", "3.1.6", "BSD-3-Clause", "python-jinja2.txt", "Pallets",
     "https://github.com/pallets/jinja/", ""},
    {DependencyCategory::python, "kernels", "0.19.1", "Apache-2.0", "python-kernels.txt",
     "Daniel de Kok, David Holtz", "https://github.com/huggingface/kernels", ""},
    {DependencyCategory::python, "markdown-it-py", "4.3.0", "MIT", "python-markdown-it-py.txt",
     "Chris Sewell", "https://github.com/executablebooks/markdown-it-py", ""},
    {DependencyCategory::python, "MarkupSafe", "3.0.4", "BSD-3-Clause", "python-markupsafe.txt", "Pallets",
     "https://github.com/pallets/markupsafe/", ""},
    {DependencyCategory::python, "mdurl", "0.1.2", "MIT", "python-mdurl.txt", "Taneli Hukkinen",
     "https://github.com/executablebooks/mdurl", ""},
    {DependencyCategory::python, "packaging", "26.4", "Apache-2.0 OR BSD-2-Clause", "python-packaging.txt",
     "Donald Stufft", "https://github.com/pypa/packaging", ""},
    {DependencyCategory::python, "protobuf", "7.37.0", "BSD-3-Clause", "python-protobuf.txt", "Google LLC",
     "https://developers.google.com/protocol-buffers/", ""},
    {DependencyCategory::python, "pydantic", "2.14.4", "MIT", "python-pydantic.txt",
     "Samuel Colvin, Eric Jolibois and others", "https://github.com/pydantic/pydantic", ""},
    {DependencyCategory::python, "pydantic_core", "2.50.5", "MIT", "python-pydantic-core.txt",
     "Samuel Colvin, Adrian Garcia Badaracco and others", "https://github.com/pydantic/pydantic", ""},
    {DependencyCategory::python, "Pygments", "2.21.0", "BSD-2-Clause", "python-pygments.txt",
     "Matth\u00E4us G. Chajdas", "https://pygments.org", ""},
    {DependencyCategory::python, "PyYAML", "6.0.5", "MIT", "python-pyyaml.txt", "Kirill Simonov",
     "https://pyyaml.org/", ""},
    {DependencyCategory::python, "regex", "2026.12.10", "Apache-2.0 AND CNRI-Python", "python-regex.txt",
     "Matthew Barnett", "https://github.com/mrabarnett/mrab-regex", ""},
    {DependencyCategory::python, "rich", "15.0.0", "MIT", "python-rich.txt", "Will McGugan",
     "https://github.com/Textualize/rich", ""},
    {DependencyCategory::python, "safetensors", "0.8.0", "Apache-2.0", "python-safetensors.txt",
     "Nicolas Patry, Luc Georges, Dani\u00EBl De Kok", "https://github.com/huggingface/safetensors", ""},
    {DependencyCategory::python, "sentencepiece", "0.2.3", "Apache-2.0", "python-sentencepiece.txt",
     "Taku Kudo", "https://github.com/google/sentencepiece", ""},
    {DependencyCategory::python, "shellingham", "1.5.4", "ISC", "python-shellingham.txt", "Tzu-ping Chung",
     "https://github.com/sarugaku/shellingham", ""},
    {DependencyCategory::python, "tokenizers", "0.23.3", "Apache-2.0", "python-tokenizers.txt",
     "Nicolas Patry, Anthony Moi", "https://github.com/huggingface/tokenizers", ""},
    {DependencyCategory::python, "tomlkit", "0.15.3", "MIT", "python-tomlkit.txt", "S\u00E9bastien Eustace",
     "https://github.com/python-poetry/tomlkit", ""},
    {DependencyCategory::python, "tqdm", "4.70.2", "MPL-2.0 AND MIT", "python-tqdm.txt", "tqdm developers",
     "https://tqdm.github.io", ""},
    {DependencyCategory::python, "truststore", "0.10.5", "MIT", "python-truststore.txt",
     "Seth Michael Larson, David Glick", "https://github.com/sethmlarson/truststore", ""},
    {DependencyCategory::python, "typer", "0.29.3", "MIT", "python-typer.txt", "Sebasti\u00E1n Ram\u00EDrez",
     "https://github.com/fastapi/typer", ""},
    {DependencyCategory::python, "typing-inspection", "0.4.5", "MIT", "python-typing-inspection.txt",
     "Victorien Plot", "https://github.com/pydantic/typing-inspection", ""},
    {DependencyCategory::python, "typing_extensions", "4.16.0", "PSF-2.0", "python-typing-extensions.txt",
     "Guido van Rossum, Jukka Lehtosalo, \u0141ukasz Langa, Michael Lee",
     "https://github.com/python/typing_extensions", ""},
    {DependencyCategory::python, "urllib3", "2.8.1", "MIT", "python-urllib3.txt", "Andrey Petrov",
     "https://github.com/urllib3/urllib3", ""},
    {DependencyCategory::system, "SQLite", "3.40.1", "Public Domain", "sqlite.txt", "D. Richard Hipp",
     "https://sqlite.org", "libsqlite3"},
    {DependencyCategory::system, "libcurl", "7.88.1", "curl", "curl.txt", "Daniel Stenberg",
     "https://curl.se", "libcurl"},
    {DependencyCategory::system, "OpenSSL", "3.0", "Apache-2.0", "openssl.txt", "The OpenSSL Project",
     "https://www.openssl.org", "libcrypto libssl"},
    {DependencyCategory::system, "libjpeg-turbo", "2.1.5", "IJG AND BSD-3-Clause AND Zlib",
     "libjpeg-turbo.txt", "D. R. Commander and the libjpeg-turbo contributors", "https://libjpeg-turbo.org",
     "libturbojpeg"},
    {DependencyCategory::system, "XCB (SHM, RandR, screensaver)", "1.15", "MIT", "xcb.txt",
     "Bart Massey, Jamey Sharp and Josh Triplett", "https://xcb.freedesktop.org",
     "libxcb libxcb-shm libxcb-randr libxcb-screensaver"},
    {DependencyCategory::system, "PipeWire", "0.3.65", "MIT AND LGPL-2.1-or-later", "pipewire.txt",
     "Wim Taymans and the PipeWire contributors", "https://pipewire.org", "libpipewire-0.3"},
    {DependencyCategory::system, "libwayland (client)", "1.21.0", "MIT", "wayland.txt",
     "Kristian H\u00F8gsberg and the Wayland contributors", "https://wayland.freedesktop.org",
     "libwayland-client"},
    {DependencyCategory::system, "libglvnd (GLX, OpenGL)", "1.6.0", "MIT", "libglvnd.txt",
     "NVIDIA Corporation and the libglvnd contributors", "https://gitlab.freedesktop.org/glvnd/libglvnd",
     "libGLX libOpenGL"},
    {DependencyCategory::system, "ICU", "72.1", "Unicode-DFS-2016", "icu.txt", "Unicode, Inc.",
     "https://icu.unicode.org", "libicuuc libicui18n"},
    {DependencyCategory::system, "libuuid (util-linux)", "2.38.1", "BSD-3-Clause", "libuuid.txt",
     "Theodore Ts'o and the util-linux contributors", "https://github.com/util-linux/util-linux", "libuuid"},
    {DependencyCategory::system, "libarchive", "3.6.2", "BSD-2-Clause", "libarchive.txt",
     "Tim Kientzle and the libarchive contributors", "https://www.libarchive.org", "libarchive"},
    {DependencyCategory::system, "GNU C Library", "2.36", "LGPL-2.1-or-later", "glibc.txt",
     "The GNU C Library contributors", "https://www.gnu.org/software/libc/",
     "libc libdl libm libpthread librt libutil"},
    // The models the runtime files bring.
    {DependencyCategory::models, "Qwen3.5-0.8B (4-bit, MLX)", "da28692", "Apache-2.0", "qwen3.5-vlm.txt",
     "Qwen team, Alibaba Cloud", "https://huggingface.co/mlx-community/Qwen3.5-0.8B-4bit", ""},
    {DependencyCategory::models, "GLiNER2 base v1", "main", "Apache-2.0", "gliner2.txt", "Fastino AI",
     "https://huggingface.co/fastino/gliner2-base-v1", ""},
};

// The words of `text` separated by spaces.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) {
            result.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return result;
}

std::string noticeText(const std::filesystem::path& file) {
    if (std::optional<std::string> text = readFileContents(file)) {
        return *text;
    }
    return "The notice could not be read from " + file.string() + ".";
}

}  // namespace

std::vector<DependencyGroup> ThirdPartyLicenses::build(const std::filesystem::path& resources) {
    std::vector<DependencyGroup> groups;
    for (DependencyCategory category : kAllDependencyCategories) {
        DependencyGroup group{category, {}};
        for (const Entry& entry : kEntries) {
            if (entry.category != category) {
                continue;
            }
            group.dependencies.push_back({makeUuid(), entry.name, entry.version, entry.license,
                                          noticeText(resources / "licenses" / entry.noticeFile), entry.author,
                                          entry.url, words(entry.libraries)});
        }
        if (!group.dependencies.empty()) {
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

const std::vector<DependencyGroup>& ThirdPartyLicenses::categories() {
    static const std::vector<DependencyGroup> catalogue = build(resourceFolder());
    return catalogue;
}

const std::vector<ThirdPartyDependency>& dependenciesOf(const std::vector<DependencyGroup>& groups,
                                                        DependencyCategory category) {
    static const std::vector<ThirdPartyDependency> kNone;
    for (const DependencyGroup& group : groups) {
        if (group.category == category) {
            return group.dependencies;
        }
    }
    return kNone;
}

}  // namespace orvalen::consolepages

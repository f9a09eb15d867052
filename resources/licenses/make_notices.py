#!/usr/bin/python3
"""Writes components.json and THIRD-PARTY-NOTICES.txt beside this script.

The list below is what the program links and ships: the shared libraries it loads, the
static MuPDF with the fonts built into it, and the fonts and icons in resources/. The
licence texts come from the Debian packages the build uses (their copyright files and
/usr/share/common-licenses), from MuPDF's own source, and from the files in resources/.
Run it again when a dependency's version changes.
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.dirname(HERE)
RULE = "=" * 78
COMMON = "/usr/share/common-licenses/"
MUPDF_SOURCE = os.environ.get("MUPDF_SOURCE", "/tmp/mupdfsrc/src")


def deb_version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True, check=True)
    version = out.stdout.strip()
    version = version.split(":", 1)[-1]
    for cut in ("+dfsg", ".dfsg", "-"):
        version = version.split(cut, 1)[0]
    return version


def doc(package):
    return "/usr/share/doc/%s/copyright" % package


# name, version (a Debian package to ask, or the text itself), licence, part_of, url, texts
COMPONENTS = [
    ("Qt", ("libqt6core6",), "LGPL-3.0-only", "", "https://www.qt.io/",
     [doc("libqt6core6"), doc("libqt6svg6"), COMMON + "LGPL-3", COMMON + "GPL-3"]),
    ("MuPDF", "1.25.1", "AGPL-3.0-or-later", "", "https://mupdf.com/", [MUPDF_SOURCE + "/COPYING"]),
    ("OpenSSL", ("libssl3",), "Apache-2.0", "", "https://www.openssl.org/", [doc("libssl3"), COMMON + "Apache-2.0"]),
    ("FreeType", ("libfreetype6",), "FTL or GPL-2.0-or-later", "", "https://freetype.org/",
     [doc("libfreetype6"), COMMON + "GPL-2"]),
    ("HarfBuzz", ("libharfbuzz0b",), "MIT", "", "https://harfbuzz.github.io/", [doc("libharfbuzz0b")]),
    ("zlib", ("zlib1g",), "Zlib", "", "https://zlib.net/", [doc("zlib1g")]),
    ("libjpeg-turbo", ("libjpeg62-turbo",), "IJG and BSD-3-Clause", "", "https://libjpeg-turbo.org/",
     [doc("libjpeg62-turbo")]),
    ("OpenJPEG", ("libopenjp2-7",), "BSD-2-Clause", "", "https://www.openjpeg.org/", [doc("libopenjp2-7")]),
    ("jbig2dec", ("libjbig2dec0",), "AGPL-3.0-or-later", "", "https://jbig2dec.com/",
     [doc("libjbig2dec0"), MUPDF_SOURCE + "/COPYING"]),
    ("gumbo", ("libgumbo1",), "Apache-2.0", "", "https://github.com/google/gumbo-parser",
     [doc("libgumbo1"), COMMON + "Apache-2.0"]),
    ("Little CMS", ("liblcms2-2",), "MIT", "", "https://www.littlecms.com/", [doc("liblcms2-2")]),
    ("Tesseract", ("libtesseract5",), "Apache-2.0", "", "https://github.com/tesseract-ocr/tesseract",
     [doc("libtesseract5"), COMMON + "Apache-2.0"]),
    ("Leptonica", ("liblept5",), "BSD-2-Clause", "", "http://www.leptonica.org/", [doc("liblept5")]),
    ("libp11", ("libp11-3",), "LGPL-2.1-or-later", "", "https://github.com/OpenSC/libp11",
     [doc("libp11-3"), COMMON + "LGPL-2.1"]),
    ("curl", ("libcurl4",), "curl", "", "https://curl.se/", [doc("libcurl4")]),
    ("poppler", ("libpoppler-cpp0v5",), "GPL-2.0-only or GPL-3.0-only", "", "https://poppler.freedesktop.org/",
     [doc("libpoppler-cpp0v5")]),
    ("LibTIFF", ("libtiff6",), "libtiff", "", "https://libtiff.gitlab.io/libtiff/", [doc("libtiff6")]),
    ("libarchive", ("libarchive13",), "BSD-2-Clause", "", "https://www.libarchive.org/", [doc("libarchive13")]),
    ("libxlsxwriter", ("libxlsxwriter4",), "BSD-2-Clause", "", "https://libxlsxwriter.github.io/",
     [doc("libxlsxwriter4")]),
    ("eSpeak NG", ("libespeak-ng1",), "GPL-3.0-or-later", "", "https://github.com/espeak-ng/espeak-ng",
     [doc("libespeak-ng1"), COMMON + "GPL-3"]),
    ("PortAudio", ("libportaudio2",), "MIT", "", "https://www.portaudio.com/", [doc("libportaudio2")]),
    ("Hunspell", ("libhunspell-1.7-0",), "MPL-1.1 OR GPL-2.0-or-later OR LGPL-2.1-or-later", "",
     "https://hunspell.github.io/", [doc("libhunspell-1.7-0")]),
    ("OpenCV", ("libopencv-core406",), "Apache-2.0", "", "https://opencv.org/", [doc("libopencv-core406")]),
    ("ICU", ("libicu72",), "Unicode-DFS-2016", "", "https://icu.unicode.org/", [doc("libicu72")]),
    ("Fontconfig", ("libfontconfig1",), "HPND-sell-variant", "", "https://www.freedesktop.org/wiki/Software/fontconfig/",
     [doc("libfontconfig1")]),
    ("URW base 35 fonts", ("fonts-urw-base35",), "AGPL-3.0-only with font exception", "MuPDF",
     "https://github.com/ArtifexSoftware/urw-base35-fonts", [doc("fonts-urw-base35")]),
    ("Droid Sans Fallback", ("fonts-droid-fallback",), "Apache-2.0", "MuPDF", "https://android.googlesource.com/",
     [doc("fonts-droid-fallback"), COMMON + "Apache-2.0"]),
    ("Noto Sans and Noto Serif", "", "OFL-1.1", "", "https://notofonts.github.io/",
     [RESOURCES + "/fonts/Noto-OFL.txt"]),
    ("Caveat", "", "OFL-1.1", "", "https://github.com/googlefonts/caveat", [RESOURCES + "/fonts/Caveat-OFL.txt"]),
    ("Dancing Script", "", "OFL-1.1", "", "https://github.com/googlefonts/DancingScript",
     [RESOURCES + "/fonts/DancingScript-OFL.txt"]),
    ("Great Vibes", "", "OFL-1.1", "", "https://github.com/googlefonts/great-vibes",
     [RESOURCES + "/fonts/GreatVibes-OFL.txt"]),
    ("Barlow Condensed", "", "OFL-1.1", "", "https://github.com/jpt/barlow",
     [RESOURCES + "/fonts/BarlowCondensed-OFL.txt"]),
    ("Font Awesome Free icons", "7.3.1", "CC-BY-4.0", "", "https://fontawesome.com/",
     [RESOURCES + "/icons/fa/LICENSE.txt"]),
]


def main():
    components = []
    sections = []
    for name, version, licence, part_of, url, texts in COMPONENTS:
        if isinstance(version, tuple):
            version = deb_version(version[0])
        entry = {"name": name, "version": version, "license": licence}
        if part_of:
            entry["part_of"] = part_of
        if url:
            entry["url"] = url
        components.append(entry)
        body = []
        for path in texts:
            with open(path, encoding="utf-8") as f:
                body.append(f.read().rstrip("\n"))
        heading = ("%s %s" % (name, version)).rstrip()
        sections.append(RULE + "\n" + heading + "\n" + RULE.replace("=", "-") + "\n\n" + "\n\n".join(body) + "\n")
    with open(os.path.join(HERE, "components.json"), "w", encoding="utf-8") as f:
        json.dump(components, f, indent=2, ensure_ascii=False)
        f.write("\n")
    with open(os.path.join(HERE, "THIRD-PARTY-NOTICES.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(sections))
    return 0


if __name__ == "__main__":
    sys.exit(main())

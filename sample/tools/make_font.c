/* Bakes the sample game's bitmap font: printable ASCII of an OpenType font into a grey PNG
 * atlas plus a text file of glyph boxes and advances.
 * Usage: make_font FONT.otf PIXEL_HEIGHT OUT.png OUT.txt */
#include <stdio.h>
#include <stdlib.h>

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

/* The atlas never grows: if the glyphs do not fit at the requested height, the tool fails. */
#define ATLAS_W 512
#define ATLAS_H 512

/* Exits with 2 on wrong usage, 1 on any other failure and 0 after writing both files. */
int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: make_font FONT PIXEL_HEIGHT OUT.png OUT.txt\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "make_font: cannot open %s\n", argv[1]);
        return 1;
    }
    /* The whole font is read into memory because stb_truetype parses it in place, so it must stay
       allocated until packing ends. */
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char *font = malloc((size_t)size);
    if (!font || fread(font, 1, (size_t)size, f) != (size_t)size) {
        fprintf(stderr, "make_font: cannot read %s\n", argv[1]);
        return 1;
    }
    fclose(f);
    /* A non-numeric height gives 0 and is rejected by the px <= 0 test. */
    float px = (float)atof(argv[2]);
    stbtt_fontinfo info;
    if (px <= 0 || !stbtt_InitFont(&info, font, stbtt_GetFontOffsetForIndex(font, 0))) {
        fprintf(stderr, "make_font: %s is not a usable font\n", argv[1]);
        return 1;
    }
    unsigned char *atlas = calloc(ATLAS_W, ATLAS_H);
    stbtt_pack_context pack;
    stbtt_packedchar chars[95];
    /* Stride 0 means rows are packed at the atlas width; 2 pixels of padding separate the glyphs. */
    if (!stbtt_PackBegin(&pack, atlas, ATLAS_W, ATLAS_H, 0, 2, NULL)) return 1;
    stbtt_PackSetOversampling(&pack, 1, 1);
    /* Packs codes 32 to 126, so chars[i] describes code 32 + i. */
    if (!stbtt_PackFontRange(&pack, font, 0, px, 32, 95, chars)) {
        fprintf(stderr, "make_font: the glyphs do not fit into %dx%d\n", ATLAS_W, ATLAS_H);
        return 1;
    }
    stbtt_PackEnd(&pack);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    float scale = stbtt_ScaleForPixelHeight(&info, px);
    if (!stbi_write_png(argv[3], ATLAS_W, ATLAS_H, 1, atlas, ATLAS_W)) {
        fprintf(stderr, "make_font: cannot write %s\n", argv[3]);
        return 1;
    }
    FILE *out = fopen(argv[4], "w");
    if (!out) {
        fprintf(stderr, "make_font: cannot write %s\n", argv[4]);
        return 1;
    }
    fprintf(out, "# code x0 y0 x1 y1 xoff yoff advance (pixels; yoff from the baseline)\n");
    /* The font line holds the height, the ascent scaled from font units to pixels, and the atlas
       size. */
    fprintf(out, "font %.1f %.2f %d %d\n", px, ascent * scale, ATLAS_W, ATLAS_H);
    for (int i = 0; i < 95; i++) {
        const stbtt_packedchar *c = &chars[i];
        fprintf(out, "%d %d %d %d %d %.2f %.2f %.2f\n", 32 + i, c->x0, c->y0, c->x1, c->y1, c->xoff, c->yoff, c->xadvance);
    }
    fclose(out);
    free(atlas);
    free(font);
    return 0;
}

/* Level files and walks on the moor. A parse error anywhere throws a C++ exception with its
 * message (level_error.cpp), which orin_level_parse catches, so the helpers below never check a
 * result. */
#include "assets.h"

/* Reads a level from text into struct level and finds walks across its grid. orin_level_parse
   zeroes the level, sets defaults and runs parse through orin_level_catch. parse walks the text
   line by line, keeping its counters in a struct parser, and any failed check calls parse_error,
   which throws, so control leaves parse at once and orin_level_catch turns the message into a -1
   return. For a moor, parse then calls optimal_steps, a breadth-first search over cell and
   lantern-mask states, to set par. orin_level_path is a plain breadth-first search between two
   cells, and the cxx_string and cxx_vector helpers build and free strings in an inline-or-heap
   layout. */
struct parser {
    const char *text;
    size_t len;
    struct level *lv;
    /* Number of the line being read, counted from 1; parse_error puts it at the front of every
       message. */
    int line;
    int grid_rows;  /* rows read so far, -1 before the grid */
    /* Keeper and gate cells seen in the grid, checked after the last line so that a moor has
       exactly one of each. */
    int keepers, gates;
};

static void __attribute__((noreturn)) parse_error(struct parser *p, const char *why, const char *what) {
    char text[LEVEL_ERROR_MAX];
    snprintf(text, sizeof text, "line %d: %s%s%s", p->line, why, what ? " " : "", what ? what : "");
    orin_level_throw(text);
}

/* Reads the whole of text as one number in [lo, hi]. Trailing blanks and carriage returns are
   skipped; then an empty parse, anything left over or an out-of-range value is an error. For hue
   (0..1), "0.25 " passes, while "0.25x" and "2" fail. */
static float number(struct parser *p, const char *text, float lo, float hi) {
    char *end;
    double v = strtod(text, &end);
    while (*end == ' ' || *end == '\t' || *end == '\r') end++;
    if (end == text || *end || v < lo || v > hi) parse_error(p, "bad number", text);
    return (float)v;
}

/* Step offsets by direction index: 0 lowers y, 1 raises x, 2 raises y and 3 lowers x. These
   indices are also what orin_level_path writes into dirs. */
static const int DX[4] = {0, 1, 0, -1}, DY[4] = {-1, 0, 1, 0};

/* Cells outside the grid, rock and water block a step; heath, lanterns and the gate are all
   walkable. */
int orin_level_walkable(const struct level *lv, int x, int y) {
    if (x < 0 || y < 0 || x >= lv->w || y >= lv->h) return 0;
    char c = lv->cell[y][x];
    return c != CELL_ROCK && c != CELL_WATER;
}

/* Fewest steps from the start that pass every lantern and end on the gate: a breadth-first
 * search over (cell, lanterns lit) states. -1 when the level cannot be finished. */
static int optimal_steps(const struct level *lv) {
    /* Numbers the lanterns 0..n-1 in row-major order, so each owns one bit of the mask; other
       cells get -1. */
    int index[LEVEL_MAX_H][LEVEL_MAX_W], n = 0;
    for (int y = 0; y < lv->h; y++)
        for (int x = 0; x < lv->w; x++) index[y][x] = lv->cell[y][x] == CELL_LANTERN ? n++ : -1;
    /* A state is the cell index shifted left n bits with the lantern mask below it. With w = 5 and
       n = 2, cell (3, 1) is 8, and that cell with both lanterns lit is 8 << 2 | 3 = 35. parse caps
       n at 8, so there are at most 256 states per cell. */
    int cells = lv->w * lv->h, full = (1 << n) - 1, states = cells << n;
    int32_t *dist = (int32_t *)malloc((size_t)states * sizeof *dist);
    /* Each state is queued only when its dist is first set, so it is queued at most once and a
       queue of states entries cannot overflow. */
    int32_t *queue = (int32_t *)malloc((size_t)states * sizeof *queue);
    int best = -1;
    if (!dist || !queue) goto done;
    for (int i = 0; i < states; i++) dist[i] = -1;
    /* The keeper's cell was stored as heath, so the start state has no lantern lit. */
    int head = 0, tail = 0, s0 = (lv->start_y * lv->w + lv->start_x) << n;
    dist[s0] = 0;
    queue[tail++] = s0;
    while (head < tail) {
        int s = queue[head++], cell = s >> n, mask = s & full, x = cell % lv->w, y = cell / lv->w;
        /* Breadth-first order takes states by rising distance, so the first full-mask state found
           on the gate has the fewest steps. */
        if (x == lv->gate_x && y == lv->gate_y && mask == full) {
            best = dist[s];
            break;
        }
        /* Reaching the gate early ends the walk there with a bump, so it is no way through. */
        if (x == lv->gate_x && y == lv->gate_y && s != s0) continue;
        for (int d = 0; d < 4; d++) {
            int nx = x + DX[d], ny = y + DY[d];
            if (!orin_level_walkable(lv, nx, ny)) continue;
            /* Stepping onto a lantern sets its bit; stepping onto it again leaves the mask
               unchanged. */
            int m = index[ny][nx] >= 0 ? mask | 1 << index[ny][nx] : mask;
            int t = ((ny * lv->w + nx) << n) | m;
            if (dist[t] < 0) {
                dist[t] = dist[s] + 1;
                queue[tail++] = t;
            }
        }
    }
done:
    free(dist);
    free(queue);
    return best;
}

/* Works on a copy of the parser and reads the text one line at a time into a 160-byte buffer, so a
   line may hold at most 159 characters. While a grid is open, every following line is taken as a
   row until h rows are read, even a blank one or one starting with #. Other lines are "key value"
   pairs. After the text ends, parse checks what the kind needs and returns 0; every failure throws
   instead. */
static int parse(void *context) {
    struct parser p = *(struct parser *)context;
    const char *text = p.text;
    size_t len = p.len;
    struct level *lv = p.lv;
    size_t pos = 0;
    while (pos < len) {
        char line[160];
        size_t n = 0;
        p.line++;
        while (pos < len && text[pos] != '\n') {
            if (n + 1 >= sizeof line) parse_error(&p, "line too long", NULL);
            line[n++] = text[pos++];
        }
        /* Steps over the newline. On a last line without one, pos passes len and the loop ends. */
        pos++;
        while (n && (line[n - 1] == '\r' || line[n - 1] == ' ')) n--;
        line[n] = 0;
        if (p.grid_rows >= 0 && p.grid_rows < lv->h) {
            if ((int)n != lv->w) parse_error(&p, "grid row of the wrong width", line);
            for (int x = 0; x < lv->w; x++) {
                char c = line[x];
                /* The keeper's position becomes the start and its cell is stored as heath, so the
                   stored grid holds no keeper. */
                if (c == CELL_KEEPER) {
                    lv->start_x = x;
                    lv->start_y = p.grid_rows;
                    c = CELL_HEATH;
                    p.keepers++;
                } else if (c == CELL_GATE) {
                    lv->gate_x = x;
                    lv->gate_y = p.grid_rows;
                    p.gates++;
                } else if (c == CELL_LANTERN) {
                    lv->lanterns++;
                } else if (c != CELL_HEATH && c != CELL_ROCK && c != CELL_WATER) {
                    parse_error(&p, "unknown cell in", line);
                }
                lv->cell[p.grid_rows][x] = c;
            }
            p.grid_rows++;
            continue;
        }
        /* Blank and # lines are skipped only outside a grid. */
        if (!n || line[0] == '#') continue;
        char key[16], rest[128] = "";
        /* key keeps at most 15 characters and rest at most 127; rest stays empty when a line has
           only a key. */
        if (sscanf(line, "%15s %127[^\n]", key, rest) < 1) parse_error(&p, "cannot read", line);
        if (!strcmp(key, "kind")) {
            if (strcmp(rest, "title") && strcmp(rest, "map") && strcmp(rest, "moor")) parse_error(&p, "unknown kind", rest);
            snprintf(lv->kind, sizeof lv->kind, "%s", rest);
        } else if (!strcmp(key, "title")) {
            snprintf(lv->title, sizeof lv->title, "%s", rest);
        } else if (!strcmp(key, "subtitle")) {
            snprintf(lv->subtitle, sizeof lv->subtitle, "%s", rest);
        } else if (!strcmp(key, "hue")) {
            lv->hue = number(&p, rest, 0, 1);
        } else if (!strcmp(key, "swift")) {
            lv->swift = number(&p, rest, 1, 3600);
        } else if (!strcmp(key, "node")) {
            struct level_node *nd = &lv->node[lv->n_nodes];
            char xs[32], ys[32];
            if (lv->n_nodes >= LEVEL_MAX_NODES) parse_error(&p, "too many nodes", NULL);
            /* FILE takes up to 31 characters and TITLE up to 47, and all four fields must be
               present. */
            if (sscanf(rest, "%31s %31s %31s %47[^\n]", nd->file, xs, ys, nd->title) != 4) parse_error(&p, "expected: node FILE X Y TITLE", NULL);
            nd->x = number(&p, xs, 0, 1);
            nd->y = number(&p, ys, 0, 1);
            lv->n_nodes++;
        } else if (!strcmp(key, "grid")) {
            int w, h;
            char extra;
            /* Exactly two integers are accepted. The %c catches anything after them, so "8 6"
               passes but "8 6 x" reads three items and fails. */
            if (sscanf(rest, "%d %d %c", &w, &h, &extra) != 2 || w < 1 || h < 1 || w > LEVEL_MAX_W || h > LEVEL_MAX_H)
                parse_error(&p, "bad grid size", rest);
            lv->w = w;
            lv->h = h;
            /* Opens the grid: the next h lines are read as rows. */
            p.grid_rows = 0;
        } else {
            parse_error(&p, "unknown key", key);
        }
    }
    /* Errors found after the text ends name the line after the last one. */
    p.line++;
    if (!lv->kind[0]) parse_error(&p, "no kind given", NULL);
    if (p.grid_rows >= 0 && p.grid_rows < lv->h) parse_error(&p, "the grid ends early", NULL);
    if (!strcmp(lv->kind, "moor")) {
        if (p.grid_rows < 0) parse_error(&p, "a moor needs a grid", NULL);
        if (p.keepers != 1 || p.gates != 1) parse_error(&p, "a moor needs one keeper and one gate", NULL);
        /* Capping lanterns at 8 keeps optimal_steps at no more than 256 mask states per cell. */
        if (lv->lanterns > 8) parse_error(&p, "at most 8 lanterns", NULL);
        lv->par = optimal_steps(lv);
        if (lv->par < 0) parse_error(&p, "the gate cannot be reached with every lantern lit", NULL);
    }
    if (!strcmp(lv->kind, "map") && !lv->n_nodes) parse_error(&p, "a map needs nodes", NULL);
    return 0;
}

int orin_level_parse(const char *text, size_t len, struct level *lv, char *err, size_t err_size) {
    struct parser p = {text, len, lv, 0, -1, 0, 0};
    memset(lv, 0, sizeof *lv);
    lv->hue = 0.5f;
    lv->swift = 20.0f;
    return orin_level_catch(parse, &p, err, err_size);
}

/* Finds a shortest walk from (sx, sy) to (tx, ty) by breadth-first search and writes its
   directions, first step first, into dirs as DX/DY indices. Returns the step count, 0 when both
   ends are the same cell, and -1 when either end is blocked, no walk exists or the walk needs more
   than max steps; dirs is left untouched in those cases. Unlike optimal_steps, the gate is an
   ordinary walkable cell here. */
int orin_level_path(const struct level *lv, int sx, int sy, int tx, int ty, uint8_t *dirs, int max) {
    /* from holds the direction that first reached each cell: -1 for unseen, 4 for the start. */
    int8_t from[LEVEL_MAX_H][LEVEL_MAX_W];
    int16_t queue[LEVEL_MAX_W * LEVEL_MAX_H];
    if (!orin_level_walkable(lv, sx, sy) || !orin_level_walkable(lv, tx, ty)) return -1;
    if (sx == tx && sy == ty) return 0;
    memset(from, -1, sizeof from);
    int head = 0, tail = 0;
    from[sy][sx] = 4;
    /* Cells are packed as y * LEVEL_MAX_W + x, whatever the level's own width. */
    queue[tail++] = (int16_t)(sy * LEVEL_MAX_W + sx);
    while (head < tail) {
        int x = queue[head] % LEVEL_MAX_W, y = queue[head] / LEVEL_MAX_W;
        head++;
        if (x == tx && y == ty) break;
        for (int d = 0; d < 4; d++) {
            int nx = x + DX[d], ny = y + DY[d];
            if (orin_level_walkable(lv, nx, ny) && from[ny][nx] < 0) {
                from[ny][nx] = (int8_t)d;
                queue[tail++] = (int16_t)(ny * LEVEL_MAX_W + nx);
            }
        }
    }
    if (from[ty][tx] < 0) return -1;
    int n = 0;
    /* Counts the steps by following from back to the start, so the length is known before anything
       is written. */
    for (int x = tx, y = ty; x != sx || y != sy; n++) {
        int d = from[y][x];
        x -= DX[d];
        y -= DY[d];
    }
    if (n > max) return -1;
    int i = n;
    /* Fills dirs from the end backwards. For example, start (1, 1) and target (3, 1) on open
       ground give from = 1 at (2, 1) and (3, 1), n = 2 and dirs {1, 1}. */
    for (int x = tx, y = ty; x != sx || y != sy;) {
        int d = from[y][x];
        dirs[--i] = (uint8_t)d;
        x -= DX[d];
        y -= DY[d];
    }
    return n;
}

/* Strings of up to 22 characters live inline: bytes[0] holds the length doubled, which leaves its
   low bit clear, and the zeroed buffer supplies the terminator, so "vm2_awaken" stores 20. Longer
   text goes to the heap with capacity n + 1 rounded up to a multiple of 16 (n = 30 gives 32), and
   cap is stored with its low bit set to mark the long form. */
void cxx_string_set(struct cxx_string *s, const char *text) {
    size_t n = strlen(text);
    memset(s, 0, sizeof *s);
    if (n < 23) {
        s->bytes[0] = (uint8_t)(n << 1);
        memcpy(s->bytes + 1, text, n);
        return;
    }
    size_t cap = (n + 16) & ~(size_t)15;
    s->l.data = (char *)malloc(cap);
    memcpy(s->l.data, text, n + 1);
    s->l.cap = cap | 1;
    s->l.size = n;
}

/* The low bit of bytes[0] chooses between the long and short forms written by cxx_string_set. */
size_t cxx_string_size(const struct cxx_string *s) { return s->bytes[0] & 1 ? s->l.size : s->bytes[0] >> 1; }

const char *cxx_string_chars(const struct cxx_string *s) { return s->bytes[0] & 1 ? s->l.data : (const char *)s->bytes + 1; }

/* After freeing, the zeroed string reads as an empty short string. */
void cxx_string_free(struct cxx_string *s) {
    if (s->bytes[0] & 1) free(s->l.data);
    memset(s, 0, sizeof *s);
}

/* Capacity starts at 4 and doubles when full, and realloc moves the strings as raw bytes. If
   growth fails, the text is dropped and the vector is unchanged. */
void cxx_vector_push(struct cxx_vector *v, const char *text) {
    if (v->end == v->cap) {
        size_t n = (size_t)(v->end - v->begin), cap = n ? n * 2 : 4;
        struct cxx_string *grown = (struct cxx_string *)realloc(v->begin, cap * sizeof *grown);
        if (!grown) return;
        v->begin = grown;
        v->end = grown + n;
        v->cap = grown + cap;
    }
    cxx_string_set(v->end++, text);
}

/* Frees each string from the back but leaves begin and cap alone, so the storage is kept for later
   pushes. */
void cxx_vector_clear(struct cxx_vector *v) {
    while (v->end > v->begin) cxx_string_free(--v->end);
}

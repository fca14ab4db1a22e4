/* A C99 caller of libZQMin.so: loads it by absolute path, resolves every exported name and uses the library
 * as an outside program would (output callbacks, ethanol built atom by atom and read from its input file,
 * minimisations in the caller's thread and in the background, two threads at once, two runs on one record,
 * records freed twice or never made, and the failures the library must survive).
 *
 * zqmin_c_caller LIBRARY NAMES_FILE INPUT_FILE ENGINE_ENERGY EMPTY_FOLDER ROOT_FOLDER */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "minlib/zqmin.h"

/* Failed checks so far. CHECK only counts and reports, so one run shows as many failures as it
   can, and main turns a nonzero count into exit status 1. */
static int g_failures = 0;

/* The do/while wrapper makes the macro a single statement, so it can be an unbraced loop body, as
   in the bond loop of buildEthanol. The condition is evaluated exactly once, and many checks make
   the library call inside it, so the macro must never be compiled out. The first variable argument
   has to be a format string, because a newline is added separately after it. */
#define CHECK(cond, ...)                                   \
    do {                                                   \
        if (!(cond)) {                                     \
            ++g_failures;                                  \
            fprintf(stderr, "FAILED line %d: ", __LINE__); \
            fprintf(stderr, __VA_ARGS__);                  \
            fputc('\n', stderr);                           \
        }                                                  \
    } while (0)

/* Handle from dlopen in main. It must be set before need is called, since each lookup goes through
   it. */
static void* g_lib = NULL;

/* Looks a name up in the loaded library and ends the process when it is absent, because going on
   would mean a call through a null pointer. main stores the result through a void** cast, as ISO C
   defines no conversion from an object pointer to a function pointer. */
static void* need(const char* name) {
    void* p = dlsym(g_lib, name);
    if (!p) {
        fprintf(stderr, "FAILED: %s does not resolve\n", name);
        exit(1);
    }
    return p;
}

/* The entry points used below, resolved at run time. */
static int (*p_isSetAlignOutputSet)(void);
static int (*p_MMSetOutputCB)(ZqOutputCB);
static int (*p_SetAlignOutputCB)(ZqOutputCB);
static MmMolecule* (*p_createMmMolecule)(int, int, const char*, int*);
static void (*p_freeMmMolecule)(MmMolecule*);
static int (*p_setMmAtom)(MmMolecule*, int, int, const char*, const char*, const double*, int);
static int (*p_setMmBond)(MmMolecule*, int, int, int);
static int (*p_setMmKeys)(MmMolecule*, const char*);
static int (*p_checkMmSanity)(MmMolecule*);
static int (*p_getMmAtom)(MmMolecule*, int, double*);
static MmMolecule* (*p_loadFFfromFile)(FILE*, const char*, char*, int, int32_t*);
static int (*p_startMmMinimize)(MmMolecule*, int, int**, int**, double**, double**, double**, double**,
                                double**);
static int (*p_finishMmMinimize)(MmMolecule*);
static int (*p_grab_sm)(MmMolecule*);
static void (*p_release_sm)(MmMolecule*);
static int (*p_MM_set_soft_kill)(int);
static int (*p_MM_SetMinimizeCB)(ZqMinimizeCB);
static int (*p_setMmBasePath)(const char*);
static void (*p_freeFFstatics)(void);
static PharmRecord* (*p_getPharm)(int, const ZqCfdCentre*, int, char*);
static int (*p_getCfdMatches)(PharmRecord*, int, const ZqCfdCentre*, int, int, int, int*, char*);
static int (*p_getAlignRotx3)(const PharmRecord*, int, double*, double*, int*, double*, int*, double*, int*);
static int (*p_releasePharm)(PharmRecord*);
static int (*p_GetCPKVolumeAreaExp)(const int*, const double*, const int*, const double*, double*, double*,
                                    double*);
static int (*p_BR_setAtom)(MmMolecule*, int, int, int, const char*, double, double, double);

/* Messages, kept for the checks below (several threads print). */
static pthread_mutex_t g_textLock = PTHREAD_MUTEX_INITIALIZER;
static char g_text[1 << 16];

/* Installed as the library's output callback. It appends each message to g_text under the lock,
   since concurrent runs may print at the same moment. Once the buffer is full, further text is
   dropped rather than written past the end. */
static int keepText(const char* text) {
    pthread_mutex_lock(&g_textLock);
    size_t used = strlen(g_text);
    /* One byte is held back for the terminator that strncat adds after the copied characters: an
       empty buffer of 65536 bytes has room for 65535. */
    size_t room = sizeof g_text - used - 1;
    if (room > 0) strncat(g_text, text, room);
    pthread_mutex_unlock(&g_textLock);
    return 0;
}

/* Searches everything kept since the last clearText. A check on a message therefore has to clear
   the buffer first, or an older message could satisfy it. */
static int sawText(const char* what) {
    pthread_mutex_lock(&g_textLock);
    int seen = strstr(g_text, what) != NULL;
    pthread_mutex_unlock(&g_textLock);
    return seen;
}

static void clearText(void) {
    pthread_mutex_lock(&g_textLock);
    g_text[0] = '\0';
    pthread_mutex_unlock(&g_textLock);
}

/* The ethanol example: elements, coordinates (Å) and bonds. */
static const int kEthanolZ[9] = {6, 6, 8, 1, 1, 1, 1, 1, 1};
/* One row per entry of kEthanolZ, in the same order, so both tables are indexed from 0. */
static const double kEthanolXyz[9][3] = {
    {-1.2, 0.05, 0.0}, {0.3, -0.1, 0.05}, {0.85, 1.2, 0.0},   {-1.6, 1.1, 0.1},  {-1.6, -0.5, 0.9},
    {-1.6, -0.4, -0.95}, {0.7, -0.65, 0.95}, {0.65, -0.7, -0.8}, {1.85, 1.1, 0.05}};
/* These are atom numbers counted from 1, unlike the indices of the two tables above: {3, 9} joins
   kEthanolZ[2], the oxygen, to kEthanolZ[8], the hydroxyl hydrogen. */
static const int kEthanolBonds[8][2] = {{1, 2}, {2, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}, {2, 8}, {3, 9}};
static const char* kKeys = "OPT MMFF94 DEFUNITS=KCAL POSTSOLVENT=NONE";

/* shift moves atom 9 (the hydroxyl hydrogen) so that two molecules start apart. */
static MmMolecule* buildEthanol(double shift) {
    /* Each step is checked but only a missing record stops the build, so the caller must be ready
       for NULL. The caller owns the record and gives it back with freeMmMolecule. */
    int error = 0;
    MmMolecule* mol = p_createMmMolecule(9, 0, kKeys, &error);
    CHECK(mol && error == 0, "createMmMolecule: %d", error);
    if (!mol) return NULL;
    for (int i = 0; i < 9; ++i) {
        /* Only the z coordinate of the last atom moves: a shift of 0.4 takes it from 0.05 to 0.45
           and leaves the other eight atoms as in the table. */
        double xyz[3] = {kEthanolXyz[i][0], kEthanolXyz[i][1], kEthanolXyz[i][2] + (i == 8 ? shift : 0.0)};
        CHECK(p_setMmAtom(mol, i + 1, kEthanolZ[i], NULL, NULL, xyz, 0) == 0, "setMmAtom %d", i + 1);
    }
    for (int k = 0; k < 8; ++k)
        CHECK(p_setMmBond(mol, kEthanolBonds[k][0], kEthanolBonds[k][1], 1) == 0, "setMmBond %d", k);
    CHECK(p_checkMmSanity(mol) == 0, "checkMmSanity");
    return mol;
}

/* Mode 0 in the caller's thread: the result, the final energy and the coordinates. */
static int minimize(MmMolecule* mol, double* energyOut, double coords[9][3]) {
    /* The library hands back a pointer to the energy, not the value. If it sets none, the caller
       gets NAN, and a comparison such as fabs(energy - engineEnergy) < 1e-6 is then false, so the
       check fails as it should. */
    double* energy = NULL;
    int result = p_startMmMinimize(mol, 0, NULL, NULL, &energy, NULL, NULL, NULL, NULL);
    *energyOut = energy ? *energy : NAN;
    /* getMmAtom counts atoms from 0, whereas setMmAtom counts from 1. A caller that needs no
       coordinates passes NULL, which skips the loop. */
    for (int i = 0; coords && i < 9; ++i) p_getMmAtom(mol, i, coords[i]);
    return result;
}

/* Counts progress calls during the mode 2 run. main reads it only after finishMmMinimize has
   returned. */
static int g_progressCalls = 0;
static int countProgress(double* coords, const void* energy, const void* gradient, const void* step) {
    (void)coords, (void)energy, (void)gradient, (void)step;
    ++g_progressCalls;
    return 0;
}

/* One thread's work: a minimisation, a pharmacophore match and a volume. */
struct ThreadWork {
    /* Varies the whole job: it moves the ethanol hydrogen and also sets the turn and the x
       displacement of the candidate centres, so two threads work on different input. */
    double shift;
    int result, cpk, matching, matches, matched;
    double energy, volume, area, score;
    double coords[9][3];
    double transform[16];
};

/* Has the signature of a thread function, but main also calls it directly to get the serial
   reference. Results go only into the caller's ThreadWork, so two concurrent calls need two
   separate structures. */
static void* runWork(void* arg) {
    struct ThreadWork* w = (struct ThreadWork*)arg;
    MmMolecule* mol = buildEthanol(w->shift);
    w->result = mol ? minimize(mol, &w->energy, w->coords) : -1;
    /* A template of four centres; the candidates are the same centres turned about z and moved. */
    ZqCfdCentre centres[4] = {{6, 1, 0.0, 0.0, 0.0, 0.5, 1.0, 1},
                              {6, 2, 1.5, 0.0, 0.0, 0.5, 1.0, 1},
                              {6, 3, 2.0, 1.4, 0.0, 0.5, 1.0, 1},
                              {6, 4, 0.5, 0.6, 1.2, 0.5, 1.0, 1}};
    ZqCfdCentre candidates[4];
    /* The angle is 0.5 radian plus the shift. With shift 0 the centre at (1.5, 0, 0) goes to about
       (1.316, -0.281, 2.0). A turn and a move keep all distances, so the candidates fit the
       template exactly, and main expects a score of 1 within 1e-6. */
    const double c = cos(0.5 + w->shift), s = sin(0.5 + w->shift);
    for (int i = 0; i < 4; ++i) {
        /* The whole centre is copied first so that everything except the position stays equal to
           the template; only x, y and z are then replaced. */
        candidates[i] = centres[i];
        candidates[i].x = c * centres[i].x - s * centres[i].y + w->shift;
        candidates[i].y = s * centres[i].x + c * centres[i].y - 1.0;
        candidates[i].z = centres[i].z + 2.0;
    }
    char message[ZQMIN_TEXT_SIZE] = "";
    PharmRecord* record = p_getPharm(4, centres, 0, message);
    /* Starts at -1 so that a count the library never wrote can be told from a real count of zero. */
    w->matches = -1;
    w->matching = record ? p_getCfdMatches(record, 4, candidates, 4, 0, 0, &w->matches, message) : -1;
    /* The alignment is asked for match 0 only when there is one. Otherwise score, matched and
       transform keep the zeros of the structure's initialiser, and the checks in main fail. */
    if (w->matching == 0 && w->matches > 0)
        p_getAlignRotx3(record, 0, &w->score, NULL, &w->matched, w->transform, NULL, NULL, NULL);
    if (record) p_releasePharm(record);
    double radii[104];
    /* The table is indexed by atomic number, 0 to 103. Every entry gets a usable default, then
       hydrogen (1) and oxygen (8) get their own values; carbon keeps 1.7. */
    for (int z = 0; z < 104; ++z) radii[z] = 1.7;
    radii[1] = 1.2;
    radii[8] = 1.52;
    int n = 9;
    double flat[27];
    /* The volume routine takes one flat array, and the 9 by 3 coordinates lie contiguously in
       memory, so a plain copy of 27 doubles gives x, y, z per atom. These are the coordinates
       after the minimisation. */
    memcpy(flat, w->coords, sizeof flat);
    w->cpk = p_GetCPKVolumeAreaExp(&n, flat, kEthanolZ, radii, &w->volume, &w->area, NULL);
    p_freeMmMolecule(mol);
    return NULL;
}

/* What the progress callback does, once, in the middle of a run on g_busyRecord. */
enum BusyCase { kSecondRunFromOtherThread, kSecondRunFromCallback, kFreeFromCallback };
/* The record being minimised, kept globally because the progress callback receives no record
   argument. */
static MmMolecule* g_busyRecord = NULL;
static enum BusyCase g_busyCase;
/* The value -2 means that no second run has been tried, so a callback that never acted cannot pass
   for a refusal. */
static int g_secondResult = -2;
static int g_acted = 0;

/* The thread-function signature lets the same code serve both cases: started by pthread_create, or
   called straight from the callback. */
static void* startSecondRun(void* arg) {
    (void)arg;
    g_secondResult = p_startMmMinimize(g_busyRecord, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    return NULL;
}

static int actDuringRun(double* coords, const void* energy, const void* gradient, const void* step) {
    (void)coords, (void)energy, (void)gradient, (void)step;
    /* Only the first call acts. The counter goes up before the action, so if the callback were
       entered again while acting it would return here instead of recursing. */
    if (g_acted++) return 0;
    if (g_busyCase == kSecondRunFromOtherThread) {
        pthread_t other;
        /* Joining inside the callback holds the first run in its middle until the second attempt
           has returned, so the two really overlap. If the thread cannot be created, g_secondResult
           stays at -2 and the check for 16 fails. */
        if (pthread_create(&other, NULL, startSecondRun, NULL) == 0) pthread_join(other, NULL);
    } else if (g_busyCase == kSecondRunFromCallback) {
        startSecondRun(NULL);
    } else {
        /* The run is still using the record at this point, so the library has to put off the
           actual release until the run returns. */
        p_freeMmMolecule(g_busyRecord);
    }
    return 0;
}

/* One record, two runs at once: the second is refused with 16 and the first ends as a lone run does; a record
 * freed from its own run's callback goes when the run returns. Then freeing twice, or a pointer the library
 * never made, does nothing, and such a pointer is refused as no record by every other entry. */
static void checkRecordRules(double engineEnergy) {
    static const struct {
        enum BusyCase what;
        const char* name;
    } kCases[] = {{kSecondRunFromOtherThread, "second run from another thread"},
                  {kSecondRunFromCallback, "second run from the run's callback"},
                  {kFreeFromCallback, "record freed from the run's callback"}};
    /* Installing a callback returns 1 and removing it returns 0, the same convention as for the
       output callbacks. */
    CHECK(p_MM_SetMinimizeCB(actDuringRun) == 1, "progress callback installed");
    for (size_t k = 0; k < sizeof kCases / sizeof kCases[0]; ++k) {
        g_busyRecord = buildEthanol(0.0);
        g_busyCase = kCases[k].what;
        /* Both markers are reset for each case, since a value left by the previous case would hide
           a callback that did nothing. */
        g_secondResult = -2;
        g_acted = 0;
        if (g_busyCase == kFreeFromCallback) {
            /* The run is started directly because minimize would read the energy through the
               library's pointer after the return, when this record is already gone. */
            CHECK(p_startMmMinimize(g_busyRecord, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL) == 0, "%s: run",
                  kCases[k].name);
            double xyz[3];
            /* g_acted shows that the callback did run, and -1 from getMmAtom shows that the record
               is no longer known. */
            CHECK(g_acted > 0 && p_getMmAtom(g_busyRecord, 0, xyz) == -1, "%s: gone after the run", kCases[k].name);
            p_freeMmMolecule(g_busyRecord); /* a second free: nothing */
            continue;
        }
        double energy = NAN;
        CHECK(minimize(g_busyRecord, &energy, NULL) == 0, "%s: first run", kCases[k].name);
        CHECK(g_acted > 0 && g_secondResult == 16, "%s: second run gave %d", kCases[k].name, g_secondResult);
        /* Besides the refusal itself, the first run must end at the reference energy, which shows
           that the rejected attempt did not disturb it. */
        CHECK(fabs(energy - engineEnergy) < 1e-6, "%s: first run's energy %.10f", kCases[k].name, energy);
        p_freeMmMolecule(g_busyRecord);
    }
    CHECK(p_MM_SetMinimizeCB(NULL) == 0, "progress callback removed");

    MmMolecule* freed = buildEthanol(0.0);
    p_freeMmMolecule(freed);
    p_freeMmMolecule(freed);
    /* Ordinary stack memory standing for a pointer the library never made. It is filled with zeros
       so that a write to its first or last element shows up in the check at the end. */
    long notARecord[64] = {0};
    p_freeMmMolecule((MmMolecule*)notARecord);
    MmMolecule* const kNoRecords[] = {freed, (MmMolecule*)notARecord};
    for (size_t k = 0; k < 2; ++k) {
        double xyz[3];
        CHECK(p_getMmAtom(kNoRecords[k], 0, xyz) == -1, "no record %zu: getMmAtom", k);
        CHECK(p_startMmMinimize(kNoRecords[k], 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL) == 1,
              "no record %zu: startMmMinimize", k);
        CHECK(p_grab_sm(kNoRecords[k]) != 0, "no record %zu: grab_sm", k);
    }
    CHECK(notARecord[0] == 0 && notARecord[63] == 0, "the pointer's memory untouched");
}

int main(int argc, char** argv) {
    /* Six arguments plus the program name. A wrong count returns 2, which a calling script can
       tell from the 1 of a failed check. */
    if (argc != 7) {
        fprintf(stderr, "usage: %s LIBRARY NAMES INPUT ENERGY EMPTY_FOLDER ROOT_FOLDER\n", argv[0]);
        return 2;
    }
    const double engineEnergy = strtod(argv[4], NULL);
    /* RTLD_NOW resolves all undefined function symbols at load, so a missing dependency fails here
       and not in the middle of a later call. RTLD_LOCAL keeps the library's names out of the
       global scope, so they are reached through the handle. */
    g_lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!g_lib) {
        fprintf(stderr, "FAILED: dlopen %s: %s\n", argv[1], dlerror());
        return 1;
    }

    /* Every name of the table resolves. */
    FILE* names = fopen(argv[2], "r");
    CHECK(names != NULL, "names file %s", argv[2]);
    char line[256];
    int resolved = 0;
    while (names && fgets(line, sizeof line, names)) {
        /* Cuts the line at the first carriage return or newline, so files with either line ending
           give clean names. */
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0' || line[0] == '#') continue;
        /* A missing name ends the program here, so the loop goes on only while names resolve. */
        need(line);
        ++resolved;
    }
    if (names) fclose(names);
    /* The expected count is fixed, which catches a shortened or unreadable names file. Adding or
       removing a name in that file means changing this number too. */
    CHECK(resolved == 80, "resolved %d names", resolved);

    *(void**)&p_isSetAlignOutputSet = need("isSetAlignOutputSet");
    *(void**)&p_MMSetOutputCB = need("MMSetOutputCB");
    *(void**)&p_SetAlignOutputCB = need("SetAlignOutputCB");
    *(void**)&p_createMmMolecule = need("createMmMolecule");
    *(void**)&p_freeMmMolecule = need("freeMmMolecule");
    *(void**)&p_setMmAtom = need("setMmAtom");
    *(void**)&p_setMmBond = need("setMmBond");
    *(void**)&p_setMmKeys = need("setMmKeys");
    *(void**)&p_checkMmSanity = need("checkMmSanity");
    *(void**)&p_getMmAtom = need("getMmAtom");
    *(void**)&p_loadFFfromFile = need("loadFFfromFile");
    *(void**)&p_startMmMinimize = need("startMmMinimize");
    *(void**)&p_finishMmMinimize = need("finishMmMinimize");
    *(void**)&p_grab_sm = need("grab_sm");
    *(void**)&p_release_sm = need("release_sm");
    *(void**)&p_MM_set_soft_kill = need("MM_set_soft_kill");
    *(void**)&p_MM_SetMinimizeCB = need("MM_SetMinimizeCB");
    *(void**)&p_setMmBasePath = need("setMmBasePath");
    *(void**)&p_freeFFstatics = need("freeFFstatics");
    *(void**)&p_getPharm = need("getPharm");
    *(void**)&p_getCfdMatches = need("getCfdMatches");
    *(void**)&p_releasePharm = need("releasePharm");
    *(void**)&p_getAlignRotx3 = need("getAlignRotx3");
    *(void**)&p_GetCPKVolumeAreaExp = need("GetCPKVolumeAreaExp");
    *(void**)&p_BR_setAtom = need("BR_setAtom");

    /* Output callbacks: 0, 1, 0; the two names are one entry. */
    CHECK(p_isSetAlignOutputSet() == 0, "no callback at load");
    CHECK(p_MMSetOutputCB(keepText) == 1, "MMSetOutputCB installs");
    CHECK(p_isSetAlignOutputSet() == 1, "callback installed");
    CHECK(p_SetAlignOutputCB(NULL) == 0, "SetAlignOutputCB removes");
    CHECK(p_isSetAlignOutputSet() == 0, "callback removed");
    /* Both pointers came from dlsym, so equality means that the two exported names lead to the
       same address. */
    CHECK(p_MMSetOutputCB == p_SetAlignOutputCB, "one entry under two names");
    CHECK(need("IsNMRAvailable") == need("IsUVAvailable"), "IsNMRAvailable and IsUVAvailable are one entry");
    /* The callback stays installed from here on: later checks search the kept text, and the final
       report prints it. */
    p_MMSetOutputCB(keepText);

    /* Ethanol atom by atom, mode 0, with the parameter files found beside the library. */
    double energy = NAN, serialA[9][3];
    MmMolecule* mol = buildEthanol(0.0);
    /* serialA is kept for a comparison near the end, where the same molecule is run again after
       many other runs. */
    CHECK(minimize(mol, &energy, serialA) == 0, "mode 0 result");
    CHECK(fabs(energy - engineEnergy) < 1e-6, "atom by atom %.10f, ZQMech %.10f", energy, engineEnergy);

    /* Bad atom numbers and a trap-test keyword are refused; the process carries on. */
    double xyz[3] = {0.0, 0.0, 0.0};
    /* The record holds nine atoms counted from 1, so 0 and 99 lie on either side of the range.
       BR_setAtom counts from 0, where the first number below the range is -1. */
    CHECK(p_setMmAtom(mol, 0, 6, NULL, NULL, xyz, 0) == 1, "atom 0");
    CHECK(p_setMmAtom(mol, 99, 6, NULL, NULL, xyz, 0) == 1, "atom 99");
    CHECK(p_BR_setAtom(mol, -1, 6, 0, NULL, 0.0, 0.0, 0.0) == 1, "0-based atom -1");
    /* Emptied after the refused atoms above, so that the word searched for below can only come
       from the keyword calls. */
    clearText();
    CHECK(p_setMmKeys(mol, "XXXSEG") != 0, "XXXSEG refused");
    CHECK(p_setMmKeys(mol, "XXXSIG=SEGV") != 0, "XXXSIG refused");
    CHECK(sawText("refused"), "trap-test refusal message");
    p_freeMmMolecule(mol);

    /* Refused atoms and bonds: each returns its code, checkMmSanity reports it and no run starts (an element
     * 200 minimised to -111,798 kcal/mol with result 0; a refused NaN atom left a hole that passed). */
    {
        const double nan = NAN, inf = INFINITY;
        const struct {
            const char* what;
            int atom, element; /* atom 0: a bond case */
            double x;
            int i, j, kind, code;
        } kRefusals[] = {
            {"element 200", 9, 200, 0.0, 0, 0, 0, 1},   {"element -3", 1, -3, 0.0, 0, 0, 0, 1},
            {"element 119", 10, 119, 0.0, 0, 0, 0, 1},  {"NaN atom", 10, 6, nan, 0, 0, 0, 1},
            {"infinite atom", 2, 6, inf, 0, 0, 0, 1},   {"atom 0", 0, 6, 0.0, 0, 0, 0, 1},
            {"self-bond", -1, 0, 0.0, 3, 3, 1, 1},      {"bond kind 7", -1, 0, 0.0, 1, 2, 7, 1},
            {"bond kind -3", -1, 0, 0.0, 1, 2, -3, 1},  {"bond to atom 11", -1, 0, 0.0, 1, 11, 1, 999},
            {"bond to atom 40", -1, 0, 0.0, 40, 1, 1, 999},
        };
        for (size_t k = 0; k < sizeof kRefusals / sizeof kRefusals[0]; ++k) {
            int error = 0;
            /* Sized for 12 atoms but filled with nine, so atom 10 is in range and a refusal there
               must come from the element or the coordinate. Atom 11 is in range but never set, and
               a bond to it gives 999, the same code as for atom 40. */
            MmMolecule* m = p_createMmMolecule(12, 0, kKeys, &error);
            CHECK(m && error == 0, "%s: createMmMolecule %d", kRefusals[k].what, error);
            if (!m) continue;
            for (int i = 0; i < 9; ++i) p_setMmAtom(m, i + 1, kEthanolZ[i], NULL, NULL, kEthanolXyz[i], 0);
            for (int b = 0; b < 8; ++b) p_setMmBond(m, kEthanolBonds[b][0], kEthanolBonds[b][1], 1);
            /* Shows that the record was good before the bad call, so the code reported afterwards
               belongs to that call alone. */
            CHECK(p_checkMmSanity(m) == 0, "%s: sane before", kRefusals[k].what);
            const double at[3] = {kRefusals[k].x, 1.0, 2.0};
            /* The sign of atom picks the call: zero and above go to setMmAtom, so the row named
               "atom 0" tests an atom number, while -1 goes to setMmBond with i, j and kind. */
            const int code = kRefusals[k].atom >= 0
                                 ? p_setMmAtom(m, kRefusals[k].atom, kRefusals[k].element, NULL, NULL, at, 0)
                                 : p_setMmBond(m, kRefusals[k].i, kRefusals[k].j, kRefusals[k].kind);
            CHECK(code == kRefusals[k].code, "%s: code %d", kRefusals[k].what, code);
            /* The refusal is remembered in the record: a caller that ignores the return value of
               the setter still meets the same code here and again when it starts a run. */
            CHECK(p_checkMmSanity(m) == kRefusals[k].code, "%s: checkMmSanity", kRefusals[k].what);
            double* refusedEnergy = NULL;
            const int run = p_startMmMinimize(m, 0, NULL, NULL, &refusedEnergy, NULL, NULL, NULL, NULL);
            CHECK(run == kRefusals[k].code && refusedEnergy == NULL, "%s: run %d", kRefusals[k].what, run);
            p_freeMmMolecule(m);
        }
        /* The entry that counts atoms from 0 must leave the same lasting refusal as setMmAtom. */
        MmMolecule* zeroBased = buildEthanol(0.0);
        CHECK(p_BR_setAtom(zeroBased, 0, 200, 0, NULL, 0.0, 0.0, 0.0) == 1, "0-based atom of element 200");
        CHECK(p_checkMmSanity(zeroBased) == 1, "0-based refusal kept");
        p_freeMmMolecule(zeroBased);
    }

    /* A template with one NaN coordinate gave four "matches" with a NaN score; now it makes no record. */
    {
        ZqCfdCentre centres[3] = {{6, 1, 0.0, 0.0, 0.0, 0.5, 1.0, 1},
                                  {6, 2, 1.5, NAN, 0.0, 0.5, 1.0, 1},
                                  {6, 3, 2.0, 1.4, 0.0, 0.5, 1.0, 1}};
        char message[ZQMIN_TEXT_SIZE] = "";
        CHECK(p_getPharm(3, centres, 0, message) == NULL, "NaN template refused");
        CHECK(strstr(message, "position not finite") != NULL, "NaN template message '%s'", message);
        /* The bad coordinate is mended before the radius is spoiled, so each refusal has a single
           cause. With both mended, the same three centres must be accepted. */
        centres[1].y = 0.0;
        centres[2].radius = -1.0;
        CHECK(p_getPharm(3, centres, 0, message) == NULL, "negative radius refused");
        centres[2].radius = 0.5;
        PharmRecord* record = p_getPharm(3, centres, 0, message);
        CHECK(record != NULL, "good template: %s", message);
        ZqCfdCentre candidates[3];
        memcpy(candidates, centres, sizeof candidates);
        candidates[0].z = NAN;
        /* The library must write 0 over this -1, which the check below requires along with the
           code 13. */
        int matches = -1;
        CHECK(p_getCfdMatches(record, 3, candidates, 4, 0, 0, &matches, message) == 13 && matches == 0,
              "NaN candidate refused");
        p_releasePharm(record);
    }

    /* The same molecule read from its input file. */
    FILE* input = fopen(argv[3], "r");
    CHECK(input != NULL, "input %s", argv[3]);
    char title[81] = "";
    int32_t error = 0;
    mol = input ? p_loadFFfromFile(input, "DEFUNITS=KCAL POSTSOLVENT=NONE", title, 0, &error) : NULL;
    /* Closed before the minimisation, so the run cannot read anything more from it. */
    if (input) fclose(input);
    CHECK(mol != NULL && error == 0, "loadFFfromFile: %d", (int)error);
    if (mol) {
        CHECK(minimize(mol, &energy, NULL) == 0, "mode 0 from the file");
        CHECK(fabs(energy - engineEnergy) < 1e-6, "from the file %.10f, ZQMech %.10f", energy, engineEnergy);
        p_freeMmMolecule(mol);
    }

    /* Mode 2: a background run polled under the lock, a soft stop, then the join. */
    mol = buildEthanol(0.3);
    CHECK(p_MM_SetMinimizeCB(countProgress) == 1, "progress callback installed");
    int* threadStatus = NULL;
    double* shared = NULL;
    double* sharedCoords = NULL;
    /* The output pointers are filled in at the start and refer to data that the background run
       goes on changing, so the loop below reads them between grab_sm and release_sm. */
    CHECK(p_startMmMinimize(mol, 2, NULL, &threadStatus, &shared, NULL, &sharedCoords, NULL, NULL) == 0,
          "mode 2 start");
    int polls = 0, done = 0;
    /* The poll limit keeps a run that never reports its end from hanging the test; the checks
       after the loop then decide. */
    while (threadStatus && !done && polls < 1000000) {
        CHECK(p_grab_sm(mol) == 0, "grab_sm");
        /* Statuses 3 and 4 are the two that count as ended, both here and after the join. */
        done = *threadStatus == 3 || *threadStatus == 4;
        double seen = *shared;
        (void)seen;
        p_release_sm(mol);
        /* The stop is requested once, after the twentieth poll. A run that ends sooner never sees
           it, which is why the check on finishMmMinimize accepts 0 as well as 14. */
        if (++polls == 20) p_MM_set_soft_kill(1);
    }
    int finished = p_finishMmMinimize(mol);
    CHECK(finished == 0 || finished == 14, "finishMmMinimize %d", finished);
    CHECK(threadStatus && (*threadStatus == 3 || *threadStatus == 4), "thread ended");
    CHECK(g_progressCalls > 0, "the progress callback was called");
    /* The stop flag is not tied to a record, so it has to be cleared before the later runs, which
       are expected to finish normally. */
    p_MM_set_soft_kill(0);
    CHECK(p_MM_SetMinimizeCB(NULL) == 0, "progress callback removed");
    p_freeMmMolecule(mol);

    /* Two threads at once give the serial results bit for bit. */
    struct ThreadWork serial[2] = {{.shift = 0.0}, {.shift = 0.4}};
    /* The serial runs come first and give the reference values for the threads. */
    runWork(&serial[0]);
    runWork(&serial[1]);
    struct ThreadWork parallel[2] = {{.shift = 0.0}, {.shift = 0.4}};
    p_freeFFstatics(); /* both threads race to load the parameter tables */
    pthread_t threads[2];
    for (int t = 0; t < 2; ++t) pthread_create(&threads[t], NULL, runWork, &parallel[t]);
    for (int t = 0; t < 2; ++t) pthread_join(threads[t], NULL);
    for (int t = 0; t < 2; ++t) {
        CHECK(serial[t].result == 0 && parallel[t].result == 0, "thread %d results", t);
        /* Comparing bytes is stricter than a tolerance or ==: even a difference in the last bit,
           or between 0.0 and -0.0, counts as a failure. */
        CHECK(memcmp(&serial[t].energy, &parallel[t].energy, sizeof(double)) == 0, "thread %d energy", t);
        CHECK(memcmp(serial[t].coords, parallel[t].coords, sizeof serial[t].coords) == 0, "thread %d coords", t);
        CHECK(serial[t].cpk == 1 && parallel[t].cpk == 1, "thread %d volume", t);
        CHECK(memcmp(&serial[t].volume, &parallel[t].volume, sizeof(double)) == 0, "thread %d volume", t);
        /* The absolute expectations are tested on the serial results; the parallel ones are then
           compared with those. All four centres must take part in the match. */
        CHECK(serial[t].matching == 0 && serial[t].matches >= 1 && serial[t].matched == 4, "thread %d match", t);
        CHECK(fabs(serial[t].score - 1.0) < 1e-6, "thread %d match score %g", t, serial[t].score);
        CHECK(parallel[t].matching == 0 && parallel[t].matches == serial[t].matches, "thread %d matches", t);
        CHECK(memcmp(&serial[t].score, &parallel[t].score, sizeof(double)) == 0 &&
                  memcmp(serial[t].transform, parallel[t].transform, sizeof serial[t].transform) == 0,
              "thread %d match transform", t);
    }
    CHECK(memcmp(serial[0].coords, serialA, sizeof serialA) == 0, "repeat of the first run");

    checkRecordRules(engineEnergy);

    /* A missing parameter file gives 6 with its reason; with the files back the library carries on. */
    p_freeFFstatics();
    /* The parameter tables were released just before, so the next run has to read them again and
       meets the empty folder. */
    CHECK(p_setMmBasePath(argv[5]) == 0, "setMmBasePath");
    clearText();
    mol = buildEthanol(0.0);
    CHECK(minimize(mol, &energy, NULL) == 6, "missing parameter file gives 6");
    CHECK(sawText("Error opening"), "reason for the missing file");
    p_freeMmMolecule(mol);
    /* Released again so that nothing from the failed load is relied on once the path points to the
       real folder. */
    p_freeFFstatics();
    p_setMmBasePath(argv[6]);
    mol = buildEthanol(0.0);
    CHECK(minimize(mol, &energy, NULL) == 0, "after the files are back");
    CHECK(fabs(energy - engineEnergy) < 1e-6, "after the files are back %.10f", energy);
    p_freeMmMolecule(mol);

    /* The kept library messages are printed with the failure count, since they often hold the
       reason for a failed check. */
    if (g_failures) {
        fprintf(stderr, "%d checks failed; messages:\n%s\n", g_failures, g_text);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}

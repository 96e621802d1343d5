/* Stand-in for the maker's hardware-information library, with the same
 * soname and C functions, plus fake_hardware_* controls for tests. Texts it
 * answers belong to the object and stay valid until the same function is
 * called again on it or the object is destroyed. */
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// These values index texts, text_names and each object's answers, so a new entry needs its name at
// the same position in text_names. TEXT_COUNT must stay last because it sizes the arrays and
// bounds the loops.
enum Text {
  BOARD_TYPE,
  CPU_SERIAL_NUMBER,
  HW_UUID,
  MACHINE_ID,
  ROBOT_SN,
  ROBOT_STATUS,
  ROBOT_VERSION,
  UUID,
  HARDWARE_INFO,
  TEXT_COUNT
};
// Indexes codes and code_names in the same way; CODE_COUNT must stay last.
enum Code { BOARD_TYPE_CODE, ROBOT_STATUS_CODE, ROBOT_VERSION_CODE, CODE_COUNT };

// The names tests pass to fake_hardware_set_text, in the order of enum Text.
static const char* const text_names[TEXT_COUNT] = {"board_type",   "cpu_serial_number", "hw_uuid",       "machine_id",
                                                   "robot_sn",     "robot_status",      "robot_version", "uuid",
                                                   "hardware_info"};
static const char* const code_names[CODE_COUNT] = {"board_type_code", "robot_status_code", "robot_version_code"};

/* Configured answers; a missing text is answered with a null pointer. */
static char* texts[TEXT_COUNT];
// Makes set_defaults work only once, so that creating an object does not undo what a test has
// configured.
static bool texts_set;
// Kept apart from texts: changing a text leaves its code alone, and the reverse.
static int codes[CODE_COUNT];
// What the writers return. While it is false they also leave the stored values unchanged.
static bool write_result = true;

// Goes up in create and down in destroy of a non-null object, so it is back at 0 once every object
// has been destroyed.
static int live_objects;
static int destroy_calls;
// Good only for comparing addresses: the object may have been freed since, and last_destroyed is
// null after destroying null.
static const void* last_created;
static const void* last_destroyed;

// Each object owns a copy of its latest answer to each text, which is what keeps an answer valid
// when the configured text changes.
typedef struct QuorvaneHardwareInformation {
  char* answers[TEXT_COUNT];
} QuorvaneHardwareInformation;

// Gives a heap copy that the caller must free, or null for null, so a missing text stays missing.
static char* copy(const char* text) {
  if (text == NULL) return NULL;
  size_t size = strlen(text) + 1;
  char* result = malloc(size);
  memcpy(result, text, size);
  return result;
}

// The old text is freed before the new one is copied, so value must not point into texts. An
// answer from a getter is a separate copy and may be passed back in.
static void set_text(enum Text which, const char* value) {
  free(texts[which]);
  texts[which] = copy(value);
}

// The texts go with the library when it is unloaded.
__attribute__((destructor)) static void free_texts(void) {
  for (int i = 0; i < TEXT_COUNT; ++i) free(texts[i]);
}

static void set_defaults(void) {
  // HARDWARE_INFO gets no default below, so its text stays null until a test sets it.
  if (texts_set) return;
  texts_set = true;
  set_text(BOARD_TYPE, "robot");
  set_text(CPU_SERIAL_NUMBER, "fake-cpu-0001");
  set_text(HW_UUID, "00112233445566778899aabbccddeeff");
  set_text(MACHINE_ID, "ffeeddccbbaa99887766554433221100");
  set_text(ROBOT_SN, "0123456789abcdef0123456789abcdef");
  set_text(ROBOT_STATUS, "release");
  set_text(ROBOT_VERSION, "fake-1.0");
  set_text(UUID, "0123456789abcdef0123456789abcdef");
  codes[BOARD_TYPE_CODE] = 1;
  codes[ROBOT_STATUS_CODE] = 5;
  codes[ROBOT_VERSION_CODE] = 100;
}

// Replaces only this object's previous answer to the same text; answers to other texts and those
// of other objects stay valid. A null value is stored and returned as null.
static const char* answer(QuorvaneHardwareInformation* self, enum Text which, const char* value) {
  free(self->answers[which]);
  self->answers[which] = copy(value);
  return self->answers[which];
}

/* Controls. */
void fake_hardware_set_text(const char* name, const char* value) {
  // The defaults go in first; otherwise the next create would write them over the value set here.
  set_defaults();
  // A name that matches no entry changes nothing, and a null value makes the text missing.
  for (int i = 0; i < TEXT_COUNT; ++i)
    if (strcmp(name, text_names[i]) == 0) set_text((enum Text)i, value);
}

void fake_hardware_set_code(const char* name, int value) {
  // As for texts, the defaults must be in place before a single code is changed.
  set_defaults();
  for (int i = 0; i < CODE_COUNT; ++i)
    if (strcmp(name, code_names[i]) == 0) codes[i] = value;
}

void fake_hardware_set_write_result(bool result) { write_result = result; }
int fake_hardware_live_objects(void) { return live_objects; }
int fake_hardware_destroy_calls(void) { return destroy_calls; }
const void* fake_hardware_last_created(void) { return last_created; }
const void* fake_hardware_last_destroyed(void) { return last_destroyed; }

/* The library's interface. */
QuorvaneHardwareInformation* QuorvaneHardwareInformation_create(void) {
  set_defaults();
  // The zeroed answers let the first free in answer act on a null pointer, which does nothing.
  QuorvaneHardwareInformation* self = calloc(1, sizeof *self);
  ++live_objects;
  last_created = self;
  return self;
}

void QuorvaneHardwareInformation_destroy(QuorvaneHardwareInformation* self) {
  // Calls are counted even for null, while live_objects changes only for a real object.
  ++destroy_calls;
  last_destroyed = self;
  if (self == NULL) return;
  --live_objects;
  for (int i = 0; i < TEXT_COUNT; ++i) free(self->answers[i]);
  free(self);
}

const char* QuorvaneHardwareInformation_get_board_type(QuorvaneHardwareInformation* self) {
  // The configured text is read at the time of the call, so a change made after create shows in
  // the next answer.
  return answer(self, BOARD_TYPE, texts[BOARD_TYPE]);
}
int QuorvaneHardwareInformation_get_board_type_code(QuorvaneHardwareInformation* self) {
  (void)self;
  return codes[BOARD_TYPE_CODE];
}
const char* QuorvaneHardwareInformation_get_cpu_serial_number(QuorvaneHardwareInformation* self) {
  return answer(self, CPU_SERIAL_NUMBER, texts[CPU_SERIAL_NUMBER]);
}
/* Answers "<key>=<configured hardware_info text>". */
const char* QuorvaneHardwareInformation_get_hardware_info(QuorvaneHardwareInformation* self, const char* key) {
  // A missing text counts as empty here, so the key "cpu" is answered with "cpu=" rather than
  // null.
  const char* value = texts[HARDWARE_INFO] != NULL ? texts[HARDWARE_INFO] : "";
  // The 2 covers the "=" and the closing zero byte: key "cpu" and value "x8" need 3 + 2 + 2 = 7
  // bytes.
  size_t size = strlen(key) + strlen(value) + 2;
  char* text = malloc(size);
  strcpy(text, key);
  strcat(text, "=");
  strcat(text, value);
  // The object keeps its own copy, so the joined text can be freed and the stored copy returned.
  answer(self, HARDWARE_INFO, text);
  free(text);
  return self->answers[HARDWARE_INFO];
}
const char* QuorvaneHardwareInformation_get_hw_uuid(QuorvaneHardwareInformation* self) {
  return answer(self, HW_UUID, texts[HW_UUID]);
}
const char* QuorvaneHardwareInformation_get_machine_id(QuorvaneHardwareInformation* self) {
  return answer(self, MACHINE_ID, texts[MACHINE_ID]);
}
const char* QuorvaneHardwareInformation_get_robot_sn(QuorvaneHardwareInformation* self) {
  return answer(self, ROBOT_SN, texts[ROBOT_SN]);
}
const char* QuorvaneHardwareInformation_get_robot_status(QuorvaneHardwareInformation* self) {
  return answer(self, ROBOT_STATUS, texts[ROBOT_STATUS]);
}
int QuorvaneHardwareInformation_get_robot_status_code(QuorvaneHardwareInformation* self) {
  (void)self;
  return codes[ROBOT_STATUS_CODE];
}
const char* QuorvaneHardwareInformation_get_robot_version(QuorvaneHardwareInformation* self) {
  return answer(self, ROBOT_VERSION, texts[ROBOT_VERSION]);
}
int QuorvaneHardwareInformation_get_robot_version_code(QuorvaneHardwareInformation* self) {
  (void)self;
  return codes[ROBOT_VERSION_CODE];
}
const char* QuorvaneHardwareInformation_get_uuid(QuorvaneHardwareInformation* self) {
  return answer(self, UUID, texts[UUID]);
}

/* The writers store what they are given, so later reads answer it. */
bool QuorvaneHardwareInformation_writeRobotStatus(QuorvaneHardwareInformation* self, uint16_t status) {
  (void)self;
  // Only the code changes: after writing 7 the code reads 7, while the status text stays as it
  // was. The value is shared, so other objects see it too.
  if (write_result) codes[ROBOT_STATUS_CODE] = status;
  return write_result;
}
bool QuorvaneHardwareInformation_writeSerial(QuorvaneHardwareInformation* self, const char* serial) {
  (void)self;
  // The serial is copied into the shared texts and becomes the robot_sn answer of every object
  // from its next read on.
  if (write_result) set_text(ROBOT_SN, serial);
  return write_result;
}
bool QuorvaneHardwareInformation_writeUuid(QuorvaneHardwareInformation* self, const char* uuid) {
  (void)self;
  if (write_result) set_text(UUID, uuid);
  return write_result;
}

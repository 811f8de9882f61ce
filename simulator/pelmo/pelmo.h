/* pelmo: the structured data-file library of the simulator installation.
 *
 * A file holds named groups. A group repeats one cell definition along up to
 * five dimensions (cells counted from 1), at most one of which is variable and
 * grows as cells are written. A cell is an ordered list of elements; element
 * definitions are file-wide, one per name. An element is an array (up to five
 * dimensions) of fixed-size values: 4-byte ints, 4-byte floats or
 * fixed-length strings. Groups carry named integer attributes. Names are at
 * most PELMO_NAME_MAX characters; longer names are refused, never cut.
 *
 * Every function returns 0 on success and a nonzero code on failure
 * (PELMO_END_OF_LIST past the end of a list, PELMO_FAILED otherwise); the text
 * of the last failure, naming the file, group, element or attribute
 * concerned, is kept for Pelerr until the next failure. The library never
 * prints. Handles are small positive ints that are never reused. Trailing
 * blanks of a name given to the library are not part of the name.
 *
 * Index ranges: Getelt, Getels and Putelt take 5 ranges of {start, end, step}
 * (15 ints). They apply to the group's dimensions first, then to the element's
 * own dimensions; a range of {0,0,0} means the whole extent of that dimension,
 * and ranges beyond the dimensions in use are ignored. A range whose count,
 * (end - start) / step + 1, is 0 transfers nothing and succeeds; a negative
 * count or a step below 1 is an error. The buffer holds the element's own
 * values innermost, then the group's dimensions with the first one varying
 * fastest. The order argument may be null; otherwise it must give the natural
 * order 1, 2, 3, ... for the dimensions in use.
 *
 * The extent of a variable dimension belongs to the group: writing any element
 * at index k makes the group's highest index max(old, k), and every element of
 * the group reads zeros (blanks for strings) at cells never written. Reading
 * past the highest index is an error.
 */
#ifndef PELMO_H
#define PELMO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PELMO_API __attribute__((visibility("default")))
#else
#define PELMO_API
#endif

enum {
    PELMO_NAME_MAX = 16,     /* characters of a group, cell, element or attribute name */
    PELMO_MAX_DIMS = 5,      /* dimensions of a group or an element */
    PELMO_ERROR_TEXT = 1040  /* bytes of the buffer given to Pelerr */
};

/* Element value types of pelmo_define_element. */
enum pelmo_type { PELMO_INT = 1, PELMO_FLOAT = 2, PELMO_STRING = 3 };

/* Nonzero results. */
enum pelmo_status { PELMO_FAILED = 1, PELMO_END_OF_LIST = 2 };

/* ---- The calls of the file layer -------------------------------------- */

/* Opens data_file (def_file names the same file; coding is ignored). access:
 * 'r' read only, 'u' update, 'c' create (an existing file is emptied). Writes
 * the new handle into *handle. A file may be open through several read-only
 * handles, or through one handle that writes. The file is checked on open: a
 * file that is missing, empty, not HDF5, not made by pelmo or damaged fails.
 * Before an existing file or image opens ('r' or 'u'), the program
 * pelmo_check beside this library reads its whole structure in a child
 * process (see pelmo_walk_file): HDF5 does not check every piece of a file's
 * structure before it trusts it, and a damaged piece can crash the process
 * that reads it. A child that crashes, fails or does not end in time fails
 * the open, and the text names the file. A file on disk that passed is not
 * checked again while its device, inode, size, modification and change times
 * stay: nor in later processes of the same user, which find it in a record
 * of keys in the user's cache folder ($XDG_CACHE_HOME/pelmo, else
 * $HOME/.cache/pelmo; none when neither is set, or for a process with
 * PELMO_CHECK_RECORD=off). A record that is not the user's alone is not
 * trusted. */
PELMO_API int Crepel(int* handle, const char* data_file, const char* def_file,
                     char coding, char access);
/* Closes the file; the handle is invalid afterwards, also when closing fails. */
PELMO_API int Clspel(int* handle);
/* Flush definitions and data to disk. */
PELMO_API int Flsdef(int* handle);
PELMO_API int Flsdat(int* handle);
/* The text of the last failure (NUL-terminated, at most PELMO_ERROR_TEXT bytes
 * with the NUL). handle may be null; the text is not cleared. */
PELMO_API int Pelerr(int* handle, char* text);

/* The first / next group of the file in the order of definition. Both buffers
 * have room for 16 characters and a NUL. At the end of the list Inqnxt fails
 * with PELMO_END_OF_LIST. */
PELMO_API int Inqfst(int* handle, char* group, char* cell);
PELMO_API int Inqnxt(int* handle, char* group, char* cell);
/* Cell definition name (16 characters and a NUL) and dimensions of a group.
 * *ndims: in, the room of dims and order; out, the group's number of
 * dimensions. The sizes and order values of at most `room` dimensions are
 * written; a variable dimension reports its highest index in use. */
PELMO_API int Inqgrp(int* handle, const char* group, char* cell, int* ndims,
                     int* dims, int* order);
/* Highest index in use along the group's variable dimension (0 for an empty
 * group); a group without a variable dimension gives the size of its last
 * dimension. */
PELMO_API int Inqmxi(int* handle, const char* group, int* maxindex);
/* Element names of a cell definition. *count: in, the room (fields); out, the
 * number of names. names: room * 17 bytes; each name is blank-padded to 16
 * characters followed by one blank; one NUL follows the last name when room
 * remains. More names than room is an error. */
PELMO_API int Inqcel3(int* handle, const char* cell, int* count, char* names);
/* Element definition: type text ("INTEGER", "REAL" or "CHARACTER", NUL
 * terminated in 16 bytes), bytes of one value (the length of a string),
 * quantity and unit texts (24 bytes each), description (80 bytes), and the
 * element's dimensions: *ndims in, the room of dims; out, the number of
 * dimensions (at least 1; a scalar has one dimension of size 1). */
PELMO_API int Inqelm(int* handle, const char* element, char* type, int* value_size,
                     char* quantity, char* unit, char* description, int* ndims,
                     int* dims);
/* The name (16 characters and a NUL) and value of the group's first integer
 * attribute. */
PELMO_API int Inqfia(int* handle, const char* group, char* attribute, int* value);
PELMO_API int Getiat(int* handle, const char* group, const char* attribute, int* value);
/* Sets an existing attribute. */
PELMO_API int Putiat(int* handle, const char* group, const char* attribute,
                     const int* value);

/* Read element values over ranges (see above) into buffer, of *buffer_length
 * bytes; a buffer too small is an error and nothing is written to it. Getels
 * is the same call meant for strings; both read any type. Strings come as raw
 * fixed-length fields, unterminated, their bytes as written (blanks and NULs
 * kept). */
PELMO_API int Getelt(int* handle, const char* group, const char* element,
                     const int* ranges, const int* order, int* buffer_length,
                     void* buffer);
PELMO_API int Getels(int* handle, const char* group, const char* element,
                     const int* ranges, const int* order, int* buffer_length,
                     char* buffer);
/* Write element values over ranges; the buffer holds exactly the values the
 * ranges select. Writing past the highest index of the variable dimension
 * extends it. */
PELMO_API int Putelt(int* handle, const char* group, const char* element,
                     const int* ranges, const int* order, const void* buffer);

/* ---- Definitions: used by the installation's generators and solvers ---- */

/* Creates (or empties) a file and opens it for update. */
PELMO_API int pelmo_create_file(int* handle, const char* path);
/* Defines an element file-wide. value_size: bytes of a value for PELMO_INT and
 * PELMO_FLOAT (must be 4), the length for PELMO_STRING (at least 1). ndims 0
 * means a scalar. quantity, unit and description may be null; they hold at most
 * 23, 23 and 79 characters (longer texts are refused). */
PELMO_API int pelmo_define_element(int* handle, const char* name, int type,
                                   int value_size, int ndims, const int* dims,
                                   const char* quantity, const char* unit,
                                   const char* description);
/* Defines a cell as an ordered list of defined elements. */
PELMO_API int pelmo_define_cell(int* handle, const char* name, int count,
                                const char* const* elements);
/* Defines a group of a defined cell. A dimension size of 0 marks the one
 * variable dimension, which starts empty. */
PELMO_API int pelmo_define_group(int* handle, const char* name, const char* cell,
                                 int ndims, const int* dims);
/* Creates an integer attribute on a group with its first value. */
PELMO_API int pelmo_create_attribute(int* handle, const char* group,
                                     const char* attribute, int value);
/* The index-th (from 1) integer attribute of a group in creation order: its
 * name (16 characters and a NUL) and value. Past the last attribute it fails
 * with PELMO_END_OF_LIST. Inqfia is index 1. */
PELMO_API int pelmo_inquire_attribute(int* handle, const char* group, int index,
                                      char* attribute, int* value);
/* Lowers the highest index of a group's variable dimension to count, dropping
 * the values of later cells. A count above the highest index is an error. */
PELMO_API int pelmo_shrink_group(int* handle, const char* group, int count);

/* ---- File images: whole files held in memory under a path name ------- */

/* Holds a copy of `size` bytes, the image of a pelmo file, under the path
 * (compared as given, byte for byte), replacing any image held there. Until
 * it is dropped, Crepel of that path opens the image in memory: the disk is
 * neither read nor written, and what a handle writes stays in the image when
 * it closes. An image that is not a valid pelmo file fails to open like such
 * a file on disk. */
PELMO_API int pelmo_put_file_image(const char* path, const void* image, size_t size);
/* Copies the image held under the path into buffer. *size: in, the room in
 * bytes; out, the bytes of the image. A null buffer asks for the size only; a
 * room too small is an error and nothing is copied. */
PELMO_API int pelmo_get_file_image(const char* path, void* buffer, size_t* size);
/* Drops the image held under the path, which names a file on disk again.
 * Handles open on the image keep their copy until they close. Dropping a path
 * without an image is an error. */
PELMO_API int pelmo_drop_file_image(const char* path);

/* ---- The check of a file's structure ------------------------------------ */

/* Reads every piece of the file's structure that the calls above may meet:
 * the definitions, every group with its attributes by position and by name,
 * the link of every element of its cell and one value of every chunk of
 * every column. A piece that fails cleanly is passed over, so that the pieces
 * after it are read too. This is what pelmo_check runs; in a process of its
 * own only, since a damaged file may crash it. Fails only when the file does
 * not open. */
PELMO_API int pelmo_walk_file(const char* path);
/* Part `part` (from 0) of the walk shared by `parts` processes: groups and
 * columns are dealt out to the parts in turn. */
PELMO_API int pelmo_walk_file_part(const char* path, int part, int parts);
/* Starts the check of a file on disk that a later open of the same file
 * waits for, so that the check runs while the caller does other work. A
 * file that changed in between (size, modification or change time) is
 * checked again when it opens; a file that is never opened is let go. What
 * is not a regular file, or a file that passed already, starts nothing. */
PELMO_API int pelmo_start_structure_check(const char* path);
/* Vouches for files a save made, so that their next open does not check
 * them again; neither call fails for a file it cannot vouch for.
 * pelmo_note_checked_copy: the file open at copy_fd holds the bytes of the
 * file open at source_fd, which the caller saw unchanged from before the copy
 * to after it; the copy counts as passed (in this process) when the source
 * passed and is unchanged still. pelmo_note_written_file: the file open at fd
 * counts as passed, also in later processes, when this process wrote it
 * through a handle that opened it passed (or made it) and closed it without a
 * failure, and it changed since in its mode or name only. A file changed
 * afterwards (size, modification or change time) is checked. */
PELMO_API int pelmo_note_checked_copy(int source_fd, int copy_fd);
PELMO_API int pelmo_note_written_file(int fd);
/* The seconds this process spent on checks: starting the children and
 * waiting for them (an open that finds its check ended waits nothing). */
PELMO_API int pelmo_get_structure_check_seconds(double* seconds);
/* The checks this process started: files read by checking children. */
PELMO_API int pelmo_get_structure_checks(int* checks);
/* The check of later opens: enabled 0 switches it off (for files known to be
 * sound in their structure), 1 on; program: the checking program, or null for
 * pelmo_check beside this library; timeout_ms: the child's time, 0 for one
 * from the file's size. */
PELMO_API int pelmo_set_structure_check(int enabled, const char* program, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif

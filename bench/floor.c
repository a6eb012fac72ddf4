/* The floor a listing is held to: what any program that reads a table and
 * writes a listing of the same size cannot avoid. It opens the table, reads
 * it in blocks of the size the program reads, and writes exactly as many
 * bytes as the listing has, in blocks of the program's output block, as it
 * reads; a plain C program, dynamically linked, that sets the locale's time
 * category as the program does at its start. The copying form also copies
 * every output byte through memory, from the block it read into the output
 * block, before it writes it; the plain form writes the output block as it
 * stands.
 *
 *   korvex_floor [-c] TABLE BYTES [OUTPUT]
 *   (-c the copying form; without OUTPUT the bytes go to standard output)
 */
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kReadBlock = 256 * 1024, kWriteBlock = 512 * 1024 };

static int write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t done = write(fd, bytes, length);
        if (done < 0) return -1;
        bytes += done;
        length -= (size_t)done;
    }
    return 0;
}

int main(int argc, char** argv) {
    setlocale(LC_TIME, "");
    int copy = argc > 1 && strcmp(argv[1], "-c") == 0;
    if (argc - copy < 3 || argc - copy > 4) {
        fprintf(stderr, "usage: %s [-c] TABLE BYTES [OUTPUT]\n", argv[0]);
        return 2;
    }
    const char* table = argv[1 + copy];
    unsigned long long bytes = strtoull(argv[2 + copy], NULL, 10);
    int in = open(table, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0) {
        perror(table);
        return 1;
    }
    int out = 1;
    if (argc - copy == 4) {
        out = open(argv[3 + copy], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0) {
            perror(argv[3 + copy]);
            return 1;
        }
    }
    char* block = malloc(kReadBlock);
    char* output = malloc(kWriteBlock);
    if (block == NULL || output == NULL) return 1;
    unsigned long long size = (unsigned long long)status.st_size, read_bytes = 0, owed = 0, written = 0;
    size_t filled = 0;
    /* After each block, the output owes its share of the listing's bytes:
     * as many as the table's bytes read so far make of the whole. */
    while (written + filled < bytes) {
        size_t got = 0;
        if (read_bytes < size) {
            ssize_t r = read(in, block, kReadBlock);
            if (r < 0) {
                perror(table);
                return 1;
            }
            got = (size_t)r;
            read_bytes += got;
        }
        owed = got == 0 || read_bytes >= size ? bytes : (unsigned long long)((double)bytes * (double)read_bytes / (double)size);
        size_t from = 0;
        while (written + filled < owed) {
            size_t piece = kWriteBlock - filled;
            if (piece > owed - written - filled) piece = (size_t)(owed - written - filled);
            if (copy) {
                /* The copy takes the block's bytes in turn, from where the
                 * last copy ended. */
                size_t left = piece;
                while (left > 0) {
                    size_t have = (got > 0 ? got : (size_t)kReadBlock) - from;
                    size_t take = left < have ? left : have;
                    memcpy(output + filled + (piece - left), block + from, take);
                    from = (from + take) % (got > 0 ? got : (size_t)kReadBlock);
                    left -= take;
                }
            }
            filled += piece;
            if (filled == kWriteBlock || written + filled == bytes) {
                if (write_all(out, output, filled) != 0) {
                    perror("write");
                    return 1;
                }
                written += filled;
                filled = 0;
            }
        }
    }
    /* The rest of the table is read, as the listing reads all of it. */
    while (read_bytes < size) {
        ssize_t r = read(in, block, kReadBlock);
        if (r <= 0) break;
        read_bytes += (size_t)r;
    }
    if (out != 1 && close(out) != 0) {
        perror("close");
        return 1;
    }
    return 0;
}

/* A CPU-bound C program for the recompiler: the sieve of Eratosthenes over
   8190 numbers, repeated, with a 32-bit checksum kept in a long (register
   pairs in 16-bit code). Prints the prime count and the checksum.
     build: bcc -Md -o SIEVE.COM sieve.c
     run:   SIEVE [ROUNDS]    (default 200 rounds; prints "primes 1899 sum ...") */
#include <stdio.h>
#include <stdlib.h>

#define SIZE 8190
#define DEFAULT_ROUNDS 200

char flags[SIZE + 1];

int main(argc, argv)
int argc;
char **argv;
{
    int rounds = argc > 1 ? atoi(argv[1]) : DEFAULT_ROUNDS;
    int r, i, k, count = 0;
    long sum = 0;
    for (r = 0; r < rounds; r++) {
        count = 0;
        for (i = 0; i <= SIZE; i++)
            flags[i] = 1;
        for (i = 0; i <= SIZE; i++) {
            if (flags[i]) {
                int prime = i + i + 3;
                for (k = i + prime; k <= SIZE; k += prime)
                    flags[k] = 0;
                count++;
                sum += (long)prime * (r + 1);
            }
        }
    }
    printf("primes %d sum %ld\n", count, sum);
    return 0;
}

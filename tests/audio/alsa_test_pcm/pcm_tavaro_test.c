/* A capture-only ALSA device for the microphone tests. It accepts only the
 * sample rates listed in TAVARO_TEST_PCM_RATES (comma-separated), delivers in
 * real time either silence, a sample counter ("ramp": in float format sample
 * i is (i mod 2^24) / 2^24, exact in a float, so a test can tell every sample
 * apart) or a raw s16le mono file (TAVARO_TEST_PCM_SOURCE), and can stop
 * delivering after a while
 * (TAVARO_TEST_PCM_STALL_AFTER_MS) to imitate a device that died.
 * The variables are read at every open, so one test process can change them
 * between PortAudio sessions. */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

/* Room for the parsed rate list; entries after the sixteenth are not read. */
#define MAX_RATES 16

/* One per open device, zeroed by calloc. ALSA gets the embedded io, whose private_data points back
   to the whole struct; tp_close frees it. */
typedef struct {
    snd_pcm_ioplug_t io;
    /* Wakes the poller and nothing more. The number of ticks is thrown away, and the position
       comes from the clock. */
    int timer_fd;
    int64_t start_ns;
    int64_t stall_after_ns;   /* < 0: never */
    snd_pcm_uframes_t hw;     /* frames captured so far */
    snd_pcm_uframes_t paused; /* frames the clock held back while the reader lagged */
    int ramp;
    int16_t* file;
    /* In samples, not bytes. */
    size_t file_len;
    /* Not reset by tp_start, so a stop and start on the same open device carries on with the next
       sample. A new open begins at 0. */
    size_t pos; /* source position in samples */
} test_pcm_t;

/* Monotonic, so a change of the wall clock does not move the capture position. */
static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* Starts the repeating tick, or stops it, since an all-zero itimerspec disarms a timerfd. With a
   period of 1600 frames at 16000 Hz (100 ms) the tick comes every 12.5 ms. */
static int arm_timer(test_pcm_t* t, int on) {
    struct itimerspec tick;
    memset(&tick, 0, sizeof tick);
    if (on) {
        /* An eighth of a period: a tick of exactly one period overruns. */
        int64_t ns = (int64_t)t->io.period_size * 1000000000 / t->io.rate / 8;
        /* Short periods would tick too often: 32 frames at 48000 Hz give 83333 ns, which is raised
           to 100000. */
        if (ns < 100000) {
            ns = 100000;
        }
        tick.it_value.tv_nsec = ns;
        tick.it_interval.tv_nsec = ns;
    }
    return timerfd_settime(t->timer_fd, 0, &tick, NULL) < 0 ? -errno : 0;
}

static int tp_start(snd_pcm_ioplug_t* io) {
    test_pcm_t* t = io->private_data;
    t->start_ns = now_ns();
    t->hw = 0;
    t->paused = 0;
    return arm_timer(t, 1);
}

static int tp_stop(snd_pcm_ioplug_t* io) {
    return arm_timer(io->private_data, 0);
}

/* Works out the position from the time since the start, as a running frame count and not an offset
   into the buffer. It also updates paused and hw, so a call is more than a query. */
static snd_pcm_sframes_t tp_pointer(snd_pcm_ioplug_t* io) {
    test_pcm_t* t = io->private_data;
    if (io->state != SND_PCM_STATE_RUNNING) {
        return (snd_pcm_sframes_t)t->hw;
    }
    int64_t elapsed = now_ns() - t->start_ns;
    /* Holding the elapsed time still freezes the position: a stall after 200 ms at 16000 Hz stops
       it at 3200 frames while the timer goes on ticking. */
    if (t->stall_after_ns >= 0 && elapsed > t->stall_after_ns) {
        elapsed = t->stall_after_ns;
    }
    /* Multiplied before dividing, to keep whole frames: 250 ms at 16000 Hz is 4000. */
    snd_pcm_uframes_t clock = (snd_pcm_uframes_t)(elapsed * (int64_t)io->rate / 1000000000);
    snd_pcm_uframes_t hw = clock - t->paused;
    /* Never overrun: PortAudio does not restart a capture after its own
     * recovery, so the clock waits for a slow reader instead. */
    if (hw > io->appl_ptr + io->buffer_size) {
        /* With the reader at 1000, a buffer of 4000 and a position of 5600, paused grows by 600
           and the position is 5000. Later calls subtract those 600 again, so the clock does not
           jump ahead when the reader catches up. */
        t->paused += hw - (io->appl_ptr + io->buffer_size);
        hw = io->appl_ptr + io->buffer_size;
    }
    /* The reported position does not go back within a run. */
    if (hw > t->hw) {
        t->hw = hw;
    }
    return (snd_pcm_sframes_t)t->hw;
}

/* The next source sample, full scale +-1.0. */
static float next_sample(test_pcm_t* t) {
    /* Moves on for silence too. After the end of a file the samples are silence. */
    size_t i = t->pos++;
    if (t->ramp) {
        return (float)((double)(i & 0xffffff) / 16777216.0);
    }
    if (t->file != NULL && i < t->file_len) {
        return (float)t->file[i] / 32768.0f;
    }
    return 0.0f;
}

/* Areas are measured in bits: with 16-bit stereo, step is 32, so an offset of 10 frames is 40
   bytes. The first area is enough because set_constraints allows interleaved access alone. */
static snd_pcm_sframes_t tp_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                     snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    test_pcm_t* t = io->private_data;
    char* base = (char*)areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
    for (snd_pcm_uframes_t f = 0; f < size; ++f) {
        /* Taken once per frame and copied to both channels of a stereo stream, so the ramp counts
           frames. */
        float s = next_sample(t);
        for (unsigned c = 0; c < io->channels; ++c) {
            /* The ramp is exact in this format only; scaled to 16 bits, neighbouring samples fall
               on the same value. */
            if (io->format == SND_PCM_FORMAT_FLOAT_LE) {
                ((float*)base)[f * io->channels + c] = s;
            } else {
                ((int16_t*)base)[f * io->channels + c] = (int16_t)(s * 32767.0f);
            }
        }
    }
    return (snd_pcm_sframes_t)size;
}

/* Reports data once a whole period is unread, so most ticks wake the poller without a POLLIN. The
   draining loop ends because the timer is non-blocking and an empty read fails. */
static int tp_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                           unsigned short* revents) {
    test_pcm_t* t = io->private_data;
    uint64_t ticks;
    (void)nfds;
    /* Drain the timer so the next poll waits for the next tick. */
    while (read(t->timer_fd, &ticks, sizeof ticks) == (ssize_t)sizeof ticks) {
    }
    *revents = 0;
    if (pfd[0].revents & POLLIN) {
        snd_pcm_uframes_t hw = (snd_pcm_uframes_t)tp_pointer(io);
        if (hw - io->appl_ptr >= io->period_size) {
            *revents = POLLIN;
        }
    }
    return 0;
}

static int tp_close(snd_pcm_ioplug_t* io) {
    test_pcm_t* t = io->private_data;
    close(t->timer_fd);
    free(t->file);
    free(t);
    return 0;
}

static const snd_pcm_ioplug_callback_t tp_callbacks = {
    .start = tp_start,
    .stop = tp_stop,
    .pointer = tp_pointer,
    .transfer = tp_transfer,
    .close = tp_close,
    .poll_revents = tp_poll_revents,
};

/* Picks silence for an unset or empty name, the counter for "ramp", and otherwise loads the whole
   file. Returns 0 or a negative errno; the caller frees the struct. */
static int load_source(test_pcm_t* t, const char* source) {
    if (source == NULL || *source == '\0') {
        return 0;
    }
    if (strcmp(source, "ramp") == 0) {
        t->ramp = 1;
        return 0;
    }
    FILE* f = fopen(source, "rb");
    if (f == NULL) {
        return -errno;
    }
    fseek(f, 0, SEEK_END);
    long bytes = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* At least one byte, since malloc(0) may return NULL and an empty file would then pass for a
       lack of memory. */
    t->file = malloc(bytes > 0 ? (size_t)bytes : 1);
    if (t->file == NULL) {
        fclose(f);
        return -ENOMEM;
    }
    /* Whole 16-bit samples: a file of 5 bytes gives 2, and the odd byte is dropped. */
    t->file_len = fread(t->file, 2, (size_t)bytes / 2, f);
    fclose(f);
    return 0;
}

/* Narrows what ALSA may negotiate, which is how a rate outside the list gets refused. Needs the io
   already created. */
static int set_constraints(test_pcm_t* t) {
    static const unsigned accesses[] = {SND_PCM_ACCESS_MMAP_INTERLEAVED,
                                        SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_FLOAT_LE};
    unsigned rates[MAX_RATES];
    unsigned n = 0;
    const char* list = getenv("TAVARO_TEST_PCM_RATES");
    if (list == NULL) {
        list = "16000";
    }
    while (*list != '\0' && n < MAX_RATES) {
        char* end;
        unsigned long r = strtoul(list, &end, 10);
        /* Text that is not a number fails the open: "16000,x" stops at the x. A comma at the end
           is accepted. */
        if (end == list) {
            return -EINVAL;
        }
        rates[n++] = (unsigned)r;
        list = (*end == ',') ? end + 1 : end;
    }
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(&t->io, SND_PCM_IOPLUG_HW_ACCESS, 2, accesses)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&t->io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&t->io, SND_PCM_IOPLUG_HW_RATE, n, rates)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64,
                                               1 << 18)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        return err;
    }
    return 0;
}

/* Called by ALSA to open the device. Until snd_pcm_ioplug_create succeeds the error paths release
   everything by hand; afterwards the struct belongs to the PCM. */
SND_PCM_PLUGIN_DEFINE_FUNC(tavaro_test) {
    snd_config_iterator_t i, next;
    (void)root;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) {
            continue;
        }
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) {
            continue;
        }
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_CAPTURE) {
        return -ENOTSUP;
    }

    test_pcm_t* t = calloc(1, sizeof *t);
    if (t == NULL) {
        return -ENOMEM;
    }
    const char* stall = getenv("TAVARO_TEST_PCM_STALL_AFTER_MS");
    /* Milliseconds to nanoseconds: "200" becomes 200000000. Zero stalls from the very start, so
       "never" has to be negative. */
    t->stall_after_ns = (stall != NULL && *stall != '\0') ? atoll(stall) * 1000000 : -1;
    int err = load_source(t, getenv("TAVARO_TEST_PCM_SOURCE"));
    if (err < 0) {
        free(t);
        return err;
    }
    /* Non-blocking is what lets tp_poll_revents drain it without hanging. */
    t->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (t->timer_fd < 0) {
        err = -errno;
        free(t->file);
        free(t);
        return err;
    }
    t->io.version = SND_PCM_IOPLUG_VERSION;
    t->io.name = "Tavaro test microphone";
    /* Tells ALSA that tp_pointer returns a running position and not one wrapped at the buffer
       size. */
    t->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    t->io.callback = &tp_callbacks;
    t->io.private_data = t;
    t->io.poll_fd = t->timer_fd;
    t->io.poll_events = POLLIN;
    t->io.mmap_rw = 0;

    err = snd_pcm_ioplug_create(&t->io, name, stream, mode);
    if (err < 0) {
        close(t->timer_fd);
        free(t->file);
        free(t);
        return err;
    }
    err = set_constraints(t);
    if (err < 0) {
        /* Closes the PCM, which runs tp_close; freeing the timer or the struct here as well would
           release them twice. */
        snd_pcm_ioplug_delete(&t->io);
        return err;
    }
    *pcmp = t->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(tavaro_test);

// A private sound server for one test: a PulseAudio daemon in its own folder, with a loudspeaker
// that plays into nothing and a virtual microphone that hears that loudspeaker. Speech made by
// espeak-ng is played into it in real time. The process's PULSE_SERVER points at it while it
// lives; the user's own server is never touched.
#pragma once

#include "child_process.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace speech_test {

class SoundServer {
  public:
    SoundServer() {
        char pattern[] = "/tmp/vx-sound-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("couldn't make a folder for the sound server");
        dir_ = pattern;
        socket_ = dir_ / "native";
        for (const char* sub : {"home", "runtime", "config"})
            std::filesystem::create_directories(dir_ / sub);
        // The daemon takes its folders from the environment of the process that starts it.
        saved_ = {save("HOME"), save("XDG_RUNTIME_DIR"), save("XDG_CONFIG_HOME"),
                  save("PULSE_SERVER"), save("PULSE_RUNTIME_PATH")};
        setenv("HOME", (dir_ / "home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (dir_ / "runtime").c_str(), 1);
        unsetenv("PULSE_SERVER");
        daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            "--disable-shm=yes", "--realtime=no", "--high-priority=no", "--log-target=stderr", "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(), "-L",
            "module-null-sink sink_name=speaker", "-L",
            "module-remap-source master=speaker.monitor source_name=mic "
            "source_properties=device.description=Virtual_Microphone"});
        restore_home();
        setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (run({"pactl", "set-default-source", "mic"}) != 0) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the sound server didn't start");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~SoundServer() {
        thaw(); // a stopped daemon would never see the end signal
        daemon_.reset();
        restore("PULSE_SERVER", saved_.pulse_server);
        restore("PULSE_RUNTIME_PATH", saved_.runtime_path);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Makes a WAV file of the text, spoken slowly and clearly, with a pause before and a second
    // after, over the faint hiss a real microphone always hears.
    std::filesystem::path speech(const std::string& text, const std::string& name = "speech") {
        auto voice = dir_ / (name + "-voice.wav");
        auto padded = dir_ / (name + "-padded.wav");
        auto hiss = dir_ / (name + "-hiss.wav");
        auto wav = dir_ / (name + ".wav");
        run({"espeak-ng", "-v", "en-us", "-s", "140", "-w", voice.string(), text});
        run({"sox", voice.string(), "-r", "16000", "-c", "1", padded.string(), "pad", "0.5", "1"});
        run({"sox", padded.string(), hiss.string(), "synth", "whitenoise", "vol", "0.003"});
        run({"sox", "-m", padded.string(), hiss.string(), wav.string()});
        return wav;
    }
    // Starts playing a file into the loudspeaker, in real time; the microphone hears it.
    std::unique_ptr<ChildProcess> play(const std::filesystem::path& wav) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"paplay", "-d", "speaker", wav.string()});
    }
    // Stops and resumes the daemon: a server that hangs without going away.
    void freeze() { daemon_->signal(SIGSTOP); }
    void thaw() { daemon_->signal(SIGCONT); }
    // Ends the daemon at once, as a crash would.
    void crash() {
        daemon_->signal(SIGKILL);
        daemon_->wait();
    }
    // How many programs are recording right now (the virtual microphones' own taps on the
    // loudspeaker belong to no client and don't count).
    int recordings() {
        int count = 0;
        if (FILE* out = popen("pactl list short source-outputs 2>/dev/null", "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, out)) {
                char client[64] = "";
                if (std::sscanf(line, "%*s %*s %63s", client) == 1 && std::string(client) != "-")
                    ++count;
            }
            pclose(out);
        }
        return count;
    }
    // Adds a second microphone; answers its id.
    std::string add_microphone(const std::string& id, const std::string& description) {
        run({"pactl", "load-module", "module-remap-source", "master=speaker.monitor",
             "source_name=" + id, "source_properties=device.description=" + description});
        return id;
    }

  private:
    struct Saved {
        std::optional<std::string> home, runtime, config, pulse_server, runtime_path;
    };
    static std::optional<std::string> save(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    void restore_home() {
        restore("HOME", saved_.home);
        restore("XDG_RUNTIME_DIR", saved_.runtime);
        restore("XDG_CONFIG_HOME", saved_.config);
    }

  public:
    const std::filesystem::path& folder() const { return dir_; }

  private:
    std::filesystem::path dir_, socket_;
    Saved saved_;
    std::unique_ptr<ChildProcess> daemon_;
};

} // namespace speech_test

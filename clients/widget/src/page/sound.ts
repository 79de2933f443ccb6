// A short tone for alerts, reminders, prayer times and moves, made by the browser (no sound
// files). The browser lets it sound only after the user has touched the page once.
let audio: AudioContext | undefined;

const tones: Record<string, number[]> = {
  alert: [880, 660],
  reminder: [660, 880],
  prayer: [523, 659, 784],
  move: [990],
};

export function chime(kind: string): void {
  try {
    audio ??= new AudioContext();
    if (audio.state !== "running") return;
    let at = audio.currentTime;
    for (const hz of tones[kind] ?? [880]) {
      const osc = audio.createOscillator();
      const gain = audio.createGain();
      osc.frequency.value = hz;
      gain.gain.setValueAtTime(0.08, at);
      gain.gain.exponentialRampToValueAtTime(0.001, at + 0.18);
      osc.connect(gain).connect(audio.destination);
      osc.start(at);
      osc.stop(at + 0.2);
      at += 0.14;
    }
  } catch {
    // No audio device: the pop-up alone has to do.
  }
}

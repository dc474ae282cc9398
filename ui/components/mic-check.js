// A microphone check that only listens: it opens one device's stream, reads it through an audio
// analyser once per animation frame, and lets go of the device when stopped, when its caller's
// element has left the page, or when the device ended. Nothing of it reaches the core or the
// server. Also the device list of a select and the stored choice of microphone, which the
// preparation and the settings share.

export const MIC_SLEUTEL = 'tolmare.mic';

/**
 * The peak of one frame of time-domain bytes (128 is silence), between 0 and 1: the measure every
 * microphone meter shows, the same as the core's `level` during a recording.
 */
export function piek(bytes) {
  let p = 0;
  for (const b of bytes) p = Math.max(p, Math.abs(b - 128) / 128);
  return p;
}

/** The share of a meter a peak fills: full at a third, where the preparation lights all ten bars. */
export const meterDeel = (p) => Math.min(1, Math.max(0, 3 * p));

/** The stored microphone's device id, or null for the system default. */
export function bewaardeMic() {
  try {
    return localStorage.getItem(MIC_SLEUTEL);
  } catch {
    return null;
  }
}

/** Stores a chosen device id; an empty one (the default) removes the choice. */
export function bewaarMic(id) {
  try {
    if (id) localStorage.setItem(MIC_SLEUTEL, id); else localStorage.removeItem(MIC_SLEUTEL);
  } catch {
    // A storage that refuses only forgets the choice for next time.
  }
}

/** The audio inputs of this device, or null when the list cannot be had. */
export async function micApparaten() {
  try {
    return (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audioinput');
  } catch {
    return null;
  }
}

/** Keeps the first option of `select` and puts one option per device after it. */
export function vulMicKeuze(select, apparaten) {
  const eerste = select.options[0];
  select.replaceChildren(eerste, ...apparaten.map((d) => new Option(d.label || 'Microfoon', d.deviceId)));
}

/**
 * One check. `open(apparaat)` asks for the stream of a device id ("" for the default) and
 * answers its audio track (or null without one), rejects when it is refused, and answers
 * undefined when the check was stopped meanwhile (the late stream is let go at once).
 * `luister(perFrame, levend, fftSize)` then hands the analyser to `perFrame` once per animation
 * frame while `levend()` answers true and a track still lives, and stops after. `stop()` lets
 * go of the device and closes the audio; `naStop` is called once, however the check ended.
 */
export function micCheck({ naStop } = {}) {
  let stream = null;
  let audio = null;
  let gestopt = false;
  const check = {
    get gestopt() { return gestopt; },
    async open(apparaat) {
      const s = await navigator.mediaDevices.getUserMedia({ audio: apparaat ? { deviceId: { exact: apparaat } } : true });
      if (gestopt) {
        for (const spoor of s.getTracks()) spoor.stop();
        return undefined;
      }
      stream = s;
      return s.getAudioTracks()[0] || null;
    },
    luister(perFrame, levend, fftSize = 512) {
      if (gestopt || !stream) return;
      audio = new AudioContext();
      // An engine may hold a context made without a click; the check only listens, so wake it.
      audio.resume().catch(() => {});
      const analyser = audio.createAnalyser();
      analyser.fftSize = fftSize;
      audio.createMediaStreamSource(stream).connect(analyser);
      const beeld = () => {
        if (gestopt) return;
        if (!levend() || stream.getTracks().every((s) => s.readyState === 'ended')) {
          check.stop();
          return;
        }
        perFrame(analyser);
        requestAnimationFrame(beeld);
      };
      requestAnimationFrame(beeld);
    },
    stop() {
      if (gestopt) return;
      gestopt = true;
      if (stream) for (const spoor of stream.getTracks()) spoor.stop();
      if (audio) audio.close().catch(() => {});
      if (naStop) naStop();
    },
  };
  return check;
}

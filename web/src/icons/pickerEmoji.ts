// A compact set of everyday emoji for page icons, one grapheme each.
const EVERYDAY_EMOJI =
  "😀😃😄😁😆😅😂🙂😉😊😇🥰😍🤩😘😋😎🤓🧐🤔🤗🤫🤭😴🥳🤯😤😱🥶🤠👻👽🤖💩" +
  "👋👍👎👏🙌🙏💪🧠👀👤👥🧑‍💻👩‍🎨🧑‍🚀🧑‍🏫" +
  "❤️🧡💛💚💙💜🖤🤍💯✨⭐🌟🔥💧🌈☀️🌙☁️⚡❄️🌊🌱🌿🍀🌸🌻🌵🌲🍁🍄" +
  "🐶🐱🦊🐻🐼🐨🐯🦁🐸🐵🐧🐦🦉🦄🐝🦋🐢🐙🐳" +
  "🍎🍊🍋🍉🍓🍒🥑🥕🌽🍞🧀🍕🍔🌮🍣🍜🍪🎂🍩☕🍵🍷🍺" +
  "⚽🏀🎾🏓🎯🎮🎲🧩🎨🎬🎧🎤🎹🎸📷" +
  "🏠🏢🏫🏥🏝️🏔️🗺️🧭✈️🚀🚗🚲⛺🌍" +
  "📄📝📒📓📔📕📗📘📙📚📖🔖📌📎✏️🖊️📐📊📈📉🗂️📁📦🗃️🗓️📅⏰⌛💡🔑🔒🛠️⚙️🧪🔬💻🖥️📱✉️📣🔔🏆🎁💰💳🛒✅❌⚠️❓💬";
export const PICKER_EMOJI: string[] = [...new Intl.Segmenter().segment(EVERYDAY_EMOJI)].map((part) => part.segment);

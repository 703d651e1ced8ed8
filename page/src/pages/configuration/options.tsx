import { useState } from 'preact/hooks';
import type { InstallChoices } from '../../state';
import { StrokeIcon } from '../../widgets/StrokeIcon';
import { chosenFormatCount, formatSummary, groupToggle, type PluginFormat } from './formats';

export function StandaloneOption() {
  return (
    <div class="card card--chosen option">
      <input
        type="checkbox"
        class="option__box"
        checked
        disabled
        aria-labelledby="option-standalone"
        aria-describedby="option-standalone-text"
      />
      <div class="option__body">
        <span class="option__title">
          <span id="option-standalone">Standalone Application</span>
          <span class="pill">Required</span>
        </span>
        <span id="option-standalone-text" class="option__sub">
          For using Quorel Studio in any workflow
        </span>
      </div>
    </div>
  );
}

interface ExtensionProps {
  chosen: boolean;
  upiaFound: boolean;
  onToggle(value: boolean): void;
}

/** The whole box is the checkbox's label, so a click anywhere in it toggles the choice. */
export function ExtensionOption({ chosen, upiaFound, onToggle }: ExtensionProps) {
  return (
    <label class={`card card--hoverable option option--clickable${chosen ? ' card--chosen' : ''}`}>
      <input
        type="checkbox"
        class="option__box"
        checked={chosen}
        onChange={(e) => onToggle(e.currentTarget.checked)}
        aria-labelledby="option-extension"
        aria-describedby={upiaFound ? 'option-extension-text' : 'option-extension-text option-extension-warning'}
      />
      <span class="option__body">
        <span id="option-extension" class="option__title">
          Premiere Pro Extension
        </span>
        <span id="option-extension-text" class="option__sub">
          Velamund Panel in Adobe Premiere Pro
        </span>
        {!upiaFound && (
          <span id="option-extension-warning" class="option__warning">
            <span aria-hidden="true">⚠</span> Adobe Creative Cloud not detected — install manually after
          </span>
        )}
      </span>
    </label>
  );
}

interface PluginsProps {
  formats: readonly PluginFormat[];
  choices: InstallChoices;
  onChange(choices: Partial<InstallChoices>): void;
}

/**
 * The group checkbox and the expanding header are separate controls: a checkbox inside a
 * button would be out of reach for keyboard and screen-reader users.
 */
export function PluginsOption({ formats, choices, onChange }: PluginsProps) {
  const [expanded, setExpanded] = useState(false);
  const anyFormat = chosenFormatCount(formats, choices) > 0;
  return (
    <div class={`card option option--group${anyFormat ? ' card--chosen' : ''}`}>
      <div class="group-header">
        <input
          type="checkbox"
          class="option__box group-header__box"
          checked={anyFormat}
          onChange={() => onChange(groupToggle(formats, choices))}
          aria-labelledby="option-plugins"
          aria-describedby="option-plugins-summary"
        />
        <span class="option__body">
          {/* Holds only the title and stretches over the header, so the whole header expands. */}
          <button
            id="option-plugins"
            type="button"
            class="group-header__toggle option__title"
            aria-expanded={expanded}
            aria-controls={expanded ? 'option-plugins-list' : undefined}
            aria-describedby="option-plugins-text option-plugins-summary"
            onClick={() => setExpanded(!expanded)}
          >
            Audio Plugins
          </button>
          <span id="option-plugins-text" class="option__sub">
            Install plugin formats for your DAW
          </span>
        </span>
        <span id="option-plugins-summary" class="group-header__summary">
          {formatSummary(formats, choices)}
        </span>
        <StrokeIcon class={`chevron${expanded ? ' chevron--open' : ''}`} path="M19 9l-7 7-7-7" />
      </div>
      {expanded && (
        <div id="option-plugins-list" class="format-list" role="group" aria-label="Plugin formats">
          {formats.map((format) => (
            <label key={format.key} class="format-row">
              <input
                type="checkbox"
                class="format-row__box"
                checked={choices[format.key]}
                onChange={(e) => onChange({ [format.key]: e.currentTarget.checked })}
              />
              <span>{format.label}</span>
            </label>
          ))}
        </div>
      )}
    </div>
  );
}
